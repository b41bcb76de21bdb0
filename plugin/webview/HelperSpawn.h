#pragma once
// Starting the helper program that shows the pages: found beside the plug-in's
// binary, started with posix_spawn (never a fork of the host) with one end of
// a socket pair and, when it is to serve other hosts too, a socket listening
// at the helper's address; nothing else of the host's is passed on.

#include <juce_core/juce_core.h>

#include <string>

namespace quor::webview {

#if JUCE_LINUX || JUCE_BSD

// "quorvane-webview" beside the binary this code is linked into.
juce::File helperProgram();

// Starts a helper of this process's own; given an address, it also serves the
// editors of other processes that connect there. Returns our end of its socket,
// or -1 and why. ownChild is set to the child to collect when the helper ends
// (one that serves other hosts is handed to the reaper here and leaves it 0).
int spawnHelper(const std::string& address, int& ownChild, juce::String& why);

#endif

}  // namespace quor::webview
