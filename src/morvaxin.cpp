/*
 * Turns constant term tables into built-in filter pairs and runs the program on one of them. The
 * main function prints a banner, opens the output stream, writes the report and frees the pair.
 * The write functions send their text through redir, so redir_open must come before them and
 * redir_close after.
 */
#include "morvaxin.h"

#include <cstddef>
#include <cstdio>

#include "factor.h"
#include "redir.h"

namespace {

struct term {
  int power;
  double coeff;
};

template <std::size_t N>
zpoly *build_filter(const term (&terms)[N]) {
  zpoly *filter = nullptr;
  for (const term &t : terms) filter = zpoly_add_element_to(filter, t.power, t.coeff);
  return filter;
}

}  // namespace

zpoly_pair DD22() {
  constexpr term h[] = {{-2, -0.125}, {-1, 0.25}, {0, 0.75}, {1, 0.25}, {2, -0.125}};
  constexpr term g[] = {{-2, 0.25}, {-1, -0.5}, {0, 0.25}};
  return {build_filter(h), build_filter(g)};
}

zpoly_pair CDF42() {
  constexpr term h[] = {{-3, 3}, {-2, -12}, {-1, 5}, {0, 40}, {1, 5}, {2, -12}, {3, 3}};
  constexpr term g[] = {{-3, 1}, {-2, -4}, {-1, 6}, {0, -4}, {1, 1}};
  // The tables hold integers that one factor normalises: the h terms sum to 32, so scaling by 1/32
  // gives a sum of 1, with 40 becoming 1.25; the g terms sum to 0.
  return {zpoly_scale(build_filter(h), 0.03125), zpoly_scale(build_filter(g), 0.0625)};
}

void morvaxin_write_header() { redir_printf("*** %s\n\n", MORVAXIN_TITLE); }

void morvaxin_write_pair(zpoly_pair fir) {
  redir_printf("*** h(z) = [");
  zpoly_write(fir.p1);
  redir_printf("]\n");
  redir_printf("*** g(z) = [");
  zpoly_write(fir.p2);
  redir_printf("]\n\n");
}

void morvaxin_write_closing() { redir_printf("\n*** Done.\n"); }

void morvaxin_write_report(zpoly_pair fir) {
  morvaxin_write_header();
  morvaxin_write_pair(fir);
  gimme_my_lifting_steps(factor_this_baby_now(fir));
  morvaxin_write_closing();
}

int morvaxin_main(int argc, char **argv) {
  std::printf("   %s\n", MORVAXIN_TITLE);
  std::printf("   Factor a wavelet FIR filter pair into lifting steps.\n\n");
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::perror("ERROR (main) : could not write the banner");
    return 1;
  }
  const char *name = nullptr;
  const char *mode = nullptr;
  // With more than two arguments both pointers stay null, and redir_open uses its defaults.
  if (argc == 2 || argc == 3) name = argv[1];
  if (argc == 3) mode = argv[2];
  // Opening comes before DD22, so a failure here leaves no lists to free.
  if (redir_open(name, mode) != 0) return 1;
  zpoly_pair fir = DD22();
  morvaxin_write_report(fir);
  redir_close();
  zpoly_destroy(fir.p1);
  zpoly_destroy(fir.p2);
  return 0;
}
