#pragma once

namespace velmora {

// The whole server program: parse, start up, serve until Ctrl+C, drain.
// Returns the process exit code (0, 1 after a start-up failure, 2 after a
// command-line error).
int server_main(int argc, char** argv);

} // namespace velmora
