// The process-wide output stream that all report text goes through.
//
// A failed write or flush is never lost: it ends the program with a message
// on standard error and exit status 1, so a report is never silently cut short.
#ifndef MORVAXIN_REDIR_H
#define MORVAXIN_REDIR_H

// Opens the output stream: `what` names a file, or standard output when it is
// null, "-" or "CON" in any letter case; `how` is the fopen mode, "w" when
// null. A mode that does not write counts as a failure. Returns 0 when open;
// otherwise writes "ERROR (redir_open) : could not open output stream." to
// standard error and returns -1.
int redir_open(const char *what, const char *how);

// printf to the output stream followed by a flush; returns the count that the
// formatted write reports. Text written while no stream is open is discarded.
[[gnu::format(printf, 1, 2)]] int redir_printf(const char *format, ...);

// Closes the output stream (standard output is only flushed); returns 0.
int redir_close();

#endif
