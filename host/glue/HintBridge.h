// The host glue through which a module registers the hint ids it wants. Constructing a HintBridge
// registers `count` ids from `ids` for the module `library`; the host then routes requests with
// those ids to the module. The object holds nothing afterwards and may be destroyed at once.
#pragma once

class __attribute__((visibility("default"))) HintBridge {
  public:
    HintBridge(const char* library, int* ids, int count);
    ~HintBridge();
    HintBridge(const HintBridge&) = delete;
    HintBridge& operator=(const HintBridge&) = delete;
};
