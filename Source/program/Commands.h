#ifndef TESSARWICK_COMMANDS_H
#define TESSARWICK_COMMANDS_H

// The program's subcommands (`tessarwick run`, `tessarwick census`), parsed
// from argv as main() receives it. Results go to standard output, messages to
// standard error. Returns the exit status: 0 done, 1 the work failed, 2 a bad
// command line.
int run_commands(int argc, char** argv);

#endif  // TESSARWICK_COMMANDS_H
