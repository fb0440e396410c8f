/*
 * Hands out handles and logs calls under one mutex, so a handle's changes and its log entry form
 * one step.
 */
#include "ClientState.h"

#include <utility>

namespace lm::host {

int ClientState::Handles::acquire() {
    // Handles count up from 1 and are not reused after release, so 0 stays free to mean "no handle
    // yet" in hx_hold_timed.
    int handle = mNext++;
    mActive.insert(handle);
    return handle;
}

ClientState& ClientState::instance() {
    static ClientState* state = new ClientState;
    return *state;
}

int ClientState::run(const char* function, std::string arguments,
                     const std::function<int(Handles&)>& operation) {
    std::lock_guard<std::mutex> lock(mMutex);
    int result = operation(mHandles);
    mCalls.push_back(ClientCall{function, std::move(arguments), result});
    return result;
}

std::vector<ClientCall> ClientState::calls() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCalls;
}

std::vector<ClientCall> clientCalls() {
    return ClientState::instance().calls();
}

}  // namespace lm::host
