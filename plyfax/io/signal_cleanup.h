// The names a run removes when a signal ends it (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE):
// temporary files, and the files a command made that are only worth keeping all together.
//
// A name is added and dropped inside a SignalSection, together with the step that makes or
// renames its file: a handler that comes meanwhile waits for the section to end (on another
// thread) or runs at its end (on this one), and once a handler has begun no thread begins a
// section again. So a file is either made after the handler has run (never: the run ends
// first) or is on the list when the handler reads it, whatever the threads are doing.
// The handlers remove what is listed, then end the process by the same signal. A signal
// ignored when the process started (nohup) stays ignored.
#pragma once

#include <list>
#include <string>

namespace plyfax {

// Installs the handlers, once per process.
void install_signal_cleanup();

class SignalSection {
  public:
    SignalSection();
    ~SignalSection();
    SignalSection(const SignalSection&) = delete;
    SignalSection& operator=(const SignalSection&) = delete;
};

using CleanupEntry = std::list<std::string>::iterator;

// Adds `path` to the names removed (inside a SignalSection).
CleanupEntry add_cleanup(std::string path);
// Drops it again (inside a SignalSection).
void drop_cleanup(CleanupEntry entry);

}  // namespace plyfax
