// The state behind the hx_ functions of libmovra-perfd-client.so: the active hold handles and the
// record of every call. One instance per process, never destroyed (plug-ins may call in while
// statics are torn down at exit). Thread-safe.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ClientRecord.h"

namespace lm::host {

class ClientState {
  public:
    // Handles of holds and signals, only reachable inside run().
    class Handles {
      public:
        int acquire();
        bool isActive(int handle) const { return mActive.count(handle) != 0; }
        bool release(int handle) { return mActive.erase(handle) != 0; }

      private:
        int mNext = 1;
        std::set<int> mActive;
    };

    static ClientState& instance();

    // Runs `operation` under the state's lock and records the call with the result it returns, so
    // that the record's order is the order in which handles were handed out.
    int run(const char* function, std::string arguments,
            const std::function<int(Handles&)>& operation);

    std::vector<ClientCall> calls() const;

  private:
    ClientState() = default;

    mutable std::mutex mMutex;
    Handles mHandles;
    std::vector<ClientCall> mCalls;
};

}  // namespace lm::host
