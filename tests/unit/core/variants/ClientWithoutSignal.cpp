// A client library that lacks hx_signal and everything after it.
extern "C" {
__attribute__((visibility("default"))) int hx_hold_begin(int, const int*, int) {
    return 1;
}
__attribute__((visibility("default"))) int hx_hold_end(int) {
    return 0;
}
__attribute__((visibility("default"))) int hx_query_setting(const char*, char*, int) {
    return -1;
}
}
