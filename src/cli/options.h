// The command line: the banner, the usage text and the parsing that fills the run's settings.
#pragma once
#include "base/settings.h"
#include "io/console.h"

// Writes the two banner lines.
void print_banner(Console &console);
void usage(Console &console, const char *name);
// --help: every option with one line each, and how the arguments are read.
void print_help(Console &console, const char *name);
// --version: the program's name and version.
void print_version(Console &console);
// Parses the arguments in order, each taking effect at once, and prints nothing. Returns -1 when
// the run goes on, else the exit status of the option error recorded in `opt`. --help and
// --version end the parsing where they stand, as the run's mode.
int parse_options(int argc, char **argv, Options &opt);
// The banner, then what parsing met, in the order of the arguments: the usage text for each -h
// and the message of the error that stopped it.
void print_start(Console &console, const Options &opt, const char *name);
// The hints that the command line itself calls for, on standard error: one for each argument of
// several option letters, and one after an option error.
void print_command_line_hints(Console &console, const Options &opt);
