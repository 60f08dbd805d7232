// Every public header of the library at once. One header per concept:
//
//   error.hpp           the errors the library throws (one base, its kinds)
//   pair.hpp            filter pairs: terms, pair files
//   catalogue.hpp       the named pairs
//   names.hpp           near names for a mistyped one
//   options.hpp         a search's options and arithmetic (numerics)
//   reconstruction.hpp  the perfect-reconstruction test
//   memory.hpp          exhausted memory, the arithmetic libraries' caches
//   sink.hpp            where reports go
//   report.hpp          the reports of a search and its counts
//   factorize.hpp       the factorizations as values
//   lifting.hpp         a lifting scheme in doubles, its polyphase matrix
//   measures.hpp        a scheme's measures and the keys that rank by them
//   schemes.hpp         the schemes of a pair: found, ranked, written
//   scheme_file.hpp     scheme files: the writer and the reader
//   transform.hpp       lifting transforms of signals and images
//   signal_io.hpp       reading and writing signals and images
//   emit_c.hpp          generated C for a scheme
//   ladder_svg.hpp      a picture of a scheme's ladder
//
// Libraries: morvaxin::morvaxin (pairs, search, reports, schemes),
// morvaxin::transform (lifting, transforms, files of signals, generated C,
// pictures; standard library only) and morvaxin::scheme_json (the scheme
// file reader).
#ifndef MORVAXIN_MORVAXIN_HPP
#define MORVAXIN_MORVAXIN_HPP

#include "morvaxin/catalogue.hpp"
#include "morvaxin/emit_c.hpp"
#include "morvaxin/error.hpp"
#include "morvaxin/factorize.hpp"
#include "morvaxin/ladder_svg.hpp"
#include "morvaxin/lifting.hpp"
#include "morvaxin/measures.hpp"
#include "morvaxin/memory.hpp"
#include "morvaxin/names.hpp"
#include "morvaxin/options.hpp"
#include "morvaxin/pair.hpp"
#include "morvaxin/reconstruction.hpp"
#include "morvaxin/report.hpp"
#include "morvaxin/scheme_file.hpp"
#include "morvaxin/schemes.hpp"
#include "morvaxin/signal_io.hpp"
#include "morvaxin/sink.hpp"
#include "morvaxin/transform.hpp"

#endif
