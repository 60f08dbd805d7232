// The program: the built-in filter pairs and the report of one pair.
#ifndef MORVAXIN_MORVAXIN_H
#define MORVAXIN_MORVAXIN_H

#include "zpoly.h"  // zpoly_pair

// The name and notice that open the banner and the report header.
inline constexpr const char *MORVAXIN_TITLE = "MORVAXIN, version 1.0 (2026)";

// Returns the built-in pair DD22 as new lists: p1 = h, p2 = g.
zpoly_pair DD22();
// Returns the built-in pair CDF42 as new lists: p1 = h, p2 = g.
zpoly_pair CDF42();

// Writes the report header: "*** " MORVAXIN_TITLE and an empty line.
void morvaxin_write_header();
// Writes the "*** h(z) = [..]" and "*** g(z) = [..]" lines and an empty line.
void morvaxin_write_pair(zpoly_pair fir);
// Writes the closing text: an empty line and "*** Done.".
void morvaxin_write_closing();
// Writes the whole report of fir to the open output stream through the
// factorization list of factor_this_baby_now; fir untouched. Runs the search
// once per process unless factor_reset comes between.
void morvaxin_write_report(zpoly_pair fir);

// The program's main: banner, output stream from the arguments, the report of
// DD22. Returns the exit status.
int morvaxin_main(int argc, char **argv);

#endif
