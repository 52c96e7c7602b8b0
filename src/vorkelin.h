// Front end: the run sequence over one bundle file, and the whole program.
#pragma once
#include "input_stream.h"
#include "options.h"

// The whole program: banner, options and, with -x, the run sequence. Returns the exit status for
// the endings that return normally.
int vorkelin_main(int argc, char **argv);
// The run sequence over one bundle; returns the exit status when it reaches its end.
int bundle_extract(const char *filename, const Options &opt);
InputStream *bundle_open(const char *filename);
void bundle_close(InputStream *fd);
// The bundle opened last and still open, if any (the bundle being extracted, or a -t bundle whose
// tables are being read); a host that runs the program in-process closes each after a fatal end.
InputStream *bundle_current_input();
