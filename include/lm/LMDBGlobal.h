// The process-wide configuration of the SQLite library under the state databases. The core calls
// LMDBGlobalConfig at start-up before any database is opened, and LMDBGlobalDeConfig at shutdown
// after the last one is closed, both on the core thread. Failures are logged; callers go on.
#pragma once

class LMDBGlobal {
  public:
    // Serialized threading mode (one connection may serve several threads), then initialisation;
    // initialisation is not tried when the mode cannot be set. 0 on success, 2 on failure.
    static int LMDBGlobalConfig();

    // Shuts the library down. 0 on success, 2 on failure.
    static int LMDBGlobalDeConfig();
};
