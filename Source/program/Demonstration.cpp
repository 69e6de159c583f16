#include "program/Demonstration.h"

#include "MainHeader.h"

#ifndef _WIN32
#include <termios.h>
#include <unistd.h>
#endif

namespace {

// Waits for one key. Windows has the "pause" command for it; elsewhere the
// prompt is printed here and one key is read: on a terminal without Enter and
// without echo (the terminal's mode is restored afterwards), from a pipe or a
// file one byte, and at the end of input (or with no input at all) not at all.
void wait_for_key() {
#ifdef _WIN32
  std::system("pause");
#else
  std::cout << "Press any key to continue . . ." << std::flush;
  char key = 0;
  termios saved{};
  const bool terminal = isatty(STDIN_FILENO) != 0 && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
  }
  if (terminal) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  std::cout << std::endl;
#endif
}

}  // namespace

int run_demonstration() {
  HANDLER thehandler;
  try {
    if (!thehandler.init()) return -1;

    int ancien = HANDLER::acquire_map();
    HANDLER::map(ancien)->clear(true);
    HANDLER::map(ancien)->put(10, 11, true);
    HANDLER::map(ancien)->put(11, 12, true);
    HANDLER::map(ancien)->put(12, 12, true);
    HANDLER::map(ancien)->put(12, 11, true);
    HANDLER::map(ancien)->put(12, 10, true);
    HANDLER::map(ancien)->reclip_me();
    log_write("HELLO WORLD", '\n');

    for (int i = 0; i < 10; ++i) {
      const int nouveau = HANDLER::acquire_map();
      TABLE* fresh = HANDLER::map(nouveau);
      HANDLER::map(ancien)->process_me(fresh);
      HANDLER::map(nouveau)->log();
      HANDLER::release_map(ancien);
      ancien = nouveau;
    }

    wait_for_key();
  } catch (const std::exception& failure) {
    // Report it and let the handler tear down, so that the lines still held
    // by the log are written and the closing lines appear.
    log_error("Run stopped : ", failure.what());
    return 1;
  }
  return 0;
}
