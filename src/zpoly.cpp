#include "zpoly.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "redir.h"

namespace {

// Countdown of the allocation-failure seam; 0 means off.
std::atomic<long> alloc_countdown{0};

// Freed records are kept per thread in lists by size class (multiples of 16
// bytes up to 128) and handed out again before malloc is asked; the search
// allocates and frees millions of small records.
constexpr std::size_t SIZE_STEP = 16;
constexpr std::size_t SIZE_CLASSES = 8;
constexpr std::size_t MAX_CACHED = 1 << 12;  // blocks kept per class and thread

struct free_block {
  free_block *next;
};

struct block_cache {
  free_block *head[SIZE_CLASSES] = {};
  std::size_t count[SIZE_CLASSES] = {};
  block_cache() = default;
  block_cache(const block_cache &) = delete;
  block_cache &operator=(const block_cache &) = delete;
  ~block_cache() {
    for (free_block *b : head)
      while (b != nullptr) {
        free_block *next = b->next;
        std::free(b);
        b = next;
      }
  }
};

thread_local block_cache cache;

// The class of a size, or SIZE_CLASSES for sizes that bypass the cache.
std::size_t size_class(std::size_t size) {
  const std::size_t c = (size + SIZE_STEP - 1) / SIZE_STEP;
  return c >= 1 && c <= SIZE_CLASSES ? c - 1 : SIZE_CLASSES;
}

// Magnitudes strictly between these bounds print as an implicit unit
// coefficient on every power but 0.
constexpr double UNIT_LOW = 0.9999999;
constexpr double UNIT_HIGH = 1.0000001;

// Largest power range that zpoly_mul sums in a dense scratch array on the
// stack; wider products take the term-by-term merge.
constexpr std::int64_t DENSE_PRODUCT_RANGE = 512;

// Appends a new term at *tail and advances tail to its next field.
void append_term(zpoly **&tail, int power, double coeff) {
  zpoly *term = zpoly_create(power, coeff);
  *tail = term;
  tail = &term->next;
}

// The merge walk of a sum or a difference over two ascending lists: one
// candidate per power, poly2's coefficient negated when subtracting, kept only
// when it does not count as zero. The candidates arrive in ascending order of
// power, so each is appended at the high end.
zpoly *merge_walk(const zpoly *poly1, const zpoly *poly2, bool subtract) {
  zpoly *result = nullptr;
  zpoly **tail = &result;
  const zpoly *a = poly1;
  const zpoly *b = poly2;
  while (a != nullptr || b != nullptr) {
    int power;
    double coeff;
    if (b == nullptr || (a != nullptr && a->power < b->power)) {
      power = a->power;
      coeff = a->coeff;
      a = a->next;
    } else {
      const double other = subtract ? -b->coeff : b->coeff;
      if (a == nullptr || b->power < a->power) {
        power = b->power;
        coeff = other;
      } else {
        power = a->power;
        coeff = a->coeff + other;
        a = a->next;
      }
      b = b->next;
    }
    if (!zpoly_counts_as_zero(coeff)) append_term(tail, power, coeff);
  }
  return result;
}

// Merges c * z^power into result with zpoly_add_to, the reference form of the
// running sums of a product.
zpoly *merge_term(zpoly *result, int power, double coeff) {
  zpoly *term = zpoly_create(power, coeff);
  if (result == nullptr) return term;
  result = zpoly_add_to(result, term);
  zpoly_destroy(term);
  return result;
}

// The product by merging every single product into the partial result, in the
// order of the double loop.
zpoly *mul_by_merging(const zpoly *poly1, const zpoly *poly2) {
  zpoly *result = nullptr;
  for (const zpoly *a = poly1; a != nullptr; a = a->next)
    for (const zpoly *b = poly2; b != nullptr; b = b->next) {
      double c = a->coeff * b->coeff;
      if (!zpoly_counts_as_zero(c))
        result = merge_term(result, static_cast<int>(static_cast<std::int64_t>(a->power) + b->power), c);
    }
  return result;
}

// The lowest and highest power of a non-empty list in any order.
void power_range(const zpoly *poly, std::int64_t &low, std::int64_t &high) {
  low = high = poly->power;
  for (const zpoly *t = poly->next; t != nullptr; t = t->next) {
    if (t->power < low) low = t->power;
    if (t->power > high) high = t->power;
  }
}

}  // namespace

bool zpoly_counts_as_zero(double c) { return std::fabs(c) < ZPOLY_TOLERANCE; }

void *zpoly_alloc(std::size_t size) {
  if (alloc_countdown.load(std::memory_order_relaxed) > 0 &&
      alloc_countdown.fetch_sub(1, std::memory_order_relaxed) == 1)
    return nullptr;
  const std::size_t c = size_class(size);
  if (c == SIZE_CLASSES) return std::malloc(size);
  if (free_block *b = cache.head[c]) {
    cache.head[c] = b->next;
    --cache.count[c];
    return b;
  }
  return std::malloc((c + 1) * SIZE_STEP);
}

void zpoly_free(void *block, std::size_t size) {
  if (block == nullptr) return;
  const std::size_t c = size_class(size);
  if (c == SIZE_CLASSES || cache.count[c] >= MAX_CACHED) {
    std::free(block);
    return;
  }
  auto *b = static_cast<free_block *>(block);
  b->next = cache.head[c];
  cache.head[c] = b;
  ++cache.count[c];
}

void zpoly_fail_allocation(long n) { alloc_countdown.store(n > 0 ? n : 0); }

zpoly *zpoly_create(int power, double coeff) {
  auto *term = static_cast<zpoly *>(zpoly_alloc(sizeof(zpoly)));
  if (term == nullptr) {
    redir_printf("zpoly_create() : ");
    zpoly_error(1);
  }
  term->power = power;
  term->coeff = coeff;
  term->next = nullptr;
  return term;
}

void zpoly_destroy(zpoly *poly) {
  while (poly != nullptr) {
    zpoly *next = poly->next;
    zpoly_free(poly, sizeof(zpoly));
    poly = next;
  }
}

zpoly *zpoly_copy(const zpoly *poly) {
  if (poly == nullptr) return nullptr;
  return zpoly_add_to(zpoly_create(poly->power, poly->coeff), poly->next);
}

zpoly *zpoly_add(const zpoly *poly1, const zpoly *poly2) { return merge_walk(poly1, poly2, false); }

zpoly *zpoly_add_to(zpoly *poly1, const zpoly *poly2) {
  zpoly *sum = zpoly_add(poly1, poly2);
  zpoly_destroy(poly1);
  return sum;
}

zpoly *zpoly_add_element_to(zpoly *poly, int power, double coeff) {
  zpoly *term = zpoly_create(power, coeff);
  zpoly *sum = zpoly_add(poly, term);
  zpoly_destroy(poly);
  zpoly_destroy(term);
  return sum;
}

zpoly *zpoly_scale(zpoly *poly1, double s) {
  for (zpoly *t = poly1; t != nullptr; t = t->next) t->coeff *= s;
  return poly1;
}

int zpoly_equal(const zpoly *poly1, const zpoly *poly2) {
  while (poly1 != nullptr && poly2 != nullptr) {
    if (poly1->power != poly2->power) return 0;
    if (!zpoly_counts_as_zero(poly1->coeff - poly2->coeff)) return 0;
    poly1 = poly1->next;
    poly2 = poly2->next;
  }
  return poly1 == nullptr && poly2 == nullptr;
}

int zpoly_equals_zero(const zpoly *poly) {
  for (; poly != nullptr; poly = poly->next)
    if (!zpoly_counts_as_zero(poly->coeff)) return 0;
  return 1;
}

int zpoly_degree(const zpoly *poly) {
  if (poly == nullptr) return -1;
  const zpoly *last = poly;
  while (last->next != nullptr) last = last->next;
  return std::abs(last->power - poly->power);
}

zpoly *zpoly_reverse(zpoly *poly, int reverse_time) {
  zpoly *reversed = nullptr;
  while (poly != nullptr) {
    zpoly *next = poly->next;
    if (reverse_time == 1) poly->power = -poly->power;
    poly->next = reversed;
    reversed = poly;
    poly = next;
  }
  return reversed;
}

zpoly *zpoly_copy_reverse(const zpoly *poly, int reverse_time) {
  zpoly *copy = nullptr;
  for (; poly != nullptr; poly = poly->next) {
    zpoly *term = zpoly_create(reverse_time == 1 ? -poly->power : poly->power, poly->coeff);
    term->next = copy;
    copy = term;
  }
  return copy;
}

zpoly *zpoly_remove_zeroes(zpoly *poly) {
  zpoly *first = nullptr;
  zpoly *last_kept = nullptr;
  while (poly != nullptr) {
    zpoly *next = poly->next;
    if (zpoly_counts_as_zero(poly->coeff)) {
      zpoly_free(poly, sizeof(zpoly));
      if (last_kept != nullptr) last_kept->next = next;
    } else {
      if (first == nullptr) first = poly;
      last_kept = poly;
    }
    poly = next;
  }
  return first;
}

zpoly *zpoly_sub(const zpoly *poly1, const zpoly *poly2) { return merge_walk(poly1, poly2, true); }

zpoly *zpoly_sub_from(zpoly *poly1, const zpoly *poly2) {
  zpoly *difference = zpoly_sub(poly1, poly2);
  zpoly_destroy(poly1);
  return difference;
}

// Running sums are kept per power in a dense array: a sum that falls below the
// tolerance empties its slot, and a later product of that power starts afresh,
// exactly as merging each product into the partial result does.
zpoly *zpoly_mul(const zpoly *poly1, const zpoly *poly2) {
  if (poly1 == nullptr || poly2 == nullptr) return nullptr;
  std::int64_t low1, high1, low2, high2;
  power_range(poly1, low1, high1);
  power_range(poly2, low2, high2);
  const std::int64_t low = low1 + low2;
  const std::int64_t width = high1 + high2 - low + 1;
  if (width > DENSE_PRODUCT_RANGE) return mul_by_merging(poly1, poly2);

  double sum[DENSE_PRODUCT_RANGE];
  bool present[DENSE_PRODUCT_RANGE] = {};
  for (const zpoly *a = poly1; a != nullptr; a = a->next)
    for (const zpoly *b = poly2; b != nullptr; b = b->next) {
      double c = a->coeff * b->coeff;
      if (zpoly_counts_as_zero(c)) continue;
      const std::int64_t slot = static_cast<std::int64_t>(a->power) + b->power - low;
      if (!present[slot]) {
        sum[slot] = c;
        present[slot] = true;
      } else {
        sum[slot] += c;
        if (zpoly_counts_as_zero(sum[slot])) present[slot] = false;
      }
    }
  zpoly *result = nullptr;
  zpoly **tail = &result;
  for (std::int64_t slot = 0; slot < width; ++slot)
    if (present[slot]) append_term(tail, static_cast<int>(low + slot), sum[slot]);
  return result;
}

zpoly *zpoly_mul_by(zpoly *poly1, const zpoly *poly2) {
  zpoly *product = zpoly_mul(poly1, poly2);
  zpoly_destroy(poly1);
  return product;
}

zpoly_pair zpoly_divmod_fp_step(const zpoly *poly1, const zpoly *poly2) {
  zpoly_pair step{nullptr, nullptr};
  if (poly1 == nullptr || poly2 == nullptr) return step;
  if (zpoly_degree(poly1) < zpoly_degree(poly2)) return step;
  const double b = poly2->coeff;
  if (b == 0.0) return step;
  const double c = poly1->coeff / b;
  if (zpoly_counts_as_zero(c)) return step;
  step.p1 = zpoly_create(poly1->power - poly2->power, c);
  zpoly *product = zpoly_mul(poly2, step.p1);
  step.p2 = zpoly_sub(poly1, product);
  zpoly_destroy(product);
  return step;
}

zpoly_pair zpoly_divmod_lp_step(const zpoly *poly1, const zpoly *poly2) {
  zpoly *dividend = zpoly_copy_reverse(poly1, 1);
  zpoly *divisor = zpoly_copy_reverse(poly2, 1);
  zpoly_pair step = zpoly_divmod_fp_step(dividend, divisor);
  zpoly_destroy(dividend);
  zpoly_destroy(divisor);
  step.p1 = zpoly_reverse(step.p1, 1);
  step.p2 = zpoly_reverse(step.p2, 1);
  return step;
}

zpoly_pair zpoly_divmod(const zpoly *poly1, const zpoly *poly2, int match) {
  if (zpoly_degree(poly2) > zpoly_degree(poly1)) return {nullptr, nullptr};
  zpoly *quotient = nullptr;
  zpoly *remainder = zpoly_copy(poly1);
  while (remainder != nullptr && zpoly_degree(remainder) != 0) {
    zpoly_pair step = match == 0 ? zpoly_divmod_fp_step(remainder, poly2)
                                 : zpoly_divmod_lp_step(remainder, poly2);
    if (step.p1 == nullptr) break;
    if (zpoly_degree(step.p2) >= zpoly_degree(remainder)) {
      zpoly_destroy(step.p1);
      zpoly_destroy(step.p2);
      break;
    }
    if (quotient == nullptr) {
      quotient = step.p1;
    } else {
      quotient = zpoly_add_to(quotient, step.p1);
      zpoly_destroy(step.p1);
    }
    zpoly_destroy(remainder);
    remainder = step.p2;
  }
  return {quotient, remainder};
}

void zpoly_write(const zpoly *poly) {
  bool first_sign = true;
  for (const zpoly *t = poly; t != nullptr; t = t->next) {
    if (!zpoly_counts_as_zero(t->coeff)) {
      const bool negative = t->coeff < 0;
      if (first_sign) {
        if (negative) redir_write_text("-");
        first_sign = false;
      } else if (negative) {
        redir_write_text("- ");
      } else {
        redir_write_text("+ ");
      }
      const double magnitude = std::fabs(t->coeff);
      if (!(UNIT_LOW < magnitude && magnitude < UNIT_HIGH && t->power != 0)) {
        redir_write_fixed(magnitude);
        if (t->power != 0) redir_write_text(" ");
      }
      if (t->power < 0) {
        redir_write_text("z^(");
        redir_write_int(t->power);
        redir_write_text(")");
      } else if (t->power == 1) {
        redir_write_text("z");
      } else if (t->power > 1) {
        redir_write_text("z^");
        redir_write_int(t->power);
      }
    }
    if (t->next != nullptr) redir_write_text(" ");
  }
}

void zpoly_writeln(const zpoly *poly, int show_degree) {
  if (show_degree != 0) {
    if (poly != nullptr)
      redir_printf("(degree=%d) : ", zpoly_degree(poly));
    else
      redir_printf("(degree=-1) : 0");
  }
  zpoly_write(poly);
  redir_printf("\n");
}

void zpoly_error(int error) {
  redir_printf("Exiting due to error %d.\n", error);
  std::exit(1);
}
