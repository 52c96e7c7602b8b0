// The command line: the banner, the usage text and the parsing that fills the run's settings.
#pragma once
#include "base/settings.h"
#include "io/console.h"

// Writes the two banner lines.
void print_banner(Console &console);
void usage(Console &console, const char *name);
// Parses the arguments in order, each taking effect at once, and prints nothing. Returns -1 when
// the run goes on, else the exit status of the option error recorded in `opt`.
int parse_options(int argc, char **argv, Options &opt);
// The banner, then what parsing met, in the order of the arguments: the usage text for each -h
// and the message of the error that stopped it.
void print_start(Console &console, const Options &opt, const char *name);
