// An asynchronous trace section, cookie 0 on trace tag 1, open from construction to the end of the
// scope that declares it: the module's sections around a hand-off, an idle run or a periodic run.
// Whether it opens is decided once, at construction, by the caller's trace switch; the end then
// comes with the same name whatever way the scope is left. Sections whose begin and end lie on
// different paths or threads call atrace_async_begin/_end themselves. Never throws after
// construction.
#pragma once

#include <string>

namespace lm {

class TraceSection {
  public:
    // Opens the section "<prefix><name>" when `open`; the name is built only then.
    TraceSection(bool open, const char* prefix, const std::string& name);
    ~TraceSection();
    TraceSection(const TraceSection&) = delete;
    TraceSection& operator=(const TraceSection&) = delete;

  private:
    const bool mOpen;
    const std::string mName;  // empty when not open
};

}  // namespace lm
