// The held-out documents: pages of positioned text and rules, and the fields a careful bookkeeper
// would enter from each one. The layouts are drawn here independently of the engine's own rules,
// so that the benchmark over them measures how the engine copes with documents it was not tuned
// on.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tavrix::heldout {

enum class Font { Sans, SansBold, Serif, SerifBold, Cond, CondBold, Mono, MonoBold };
enum class Align { Left, Right, Centre };

// One piece of text: `x` is the left edge, the right edge or the centre by `align`; `y` is the
// baseline from the top of the page, in points.
struct Text {
    double x = 0, y = 0;
    std::string text;
    double size = 9;
    Font font = Font::Sans;
    Align align = Align::Left;
};

// A stroked line, or a filled rectangle when `fill` (then x1, y1 is the opposite corner).
struct Rule {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double width = 0.6;
    double grey = 0;  // 0 black .. 1 white
    bool fill = false;
};

struct Page {
    std::vector<Rule> rules;  // drawn first, under the text
    std::vector<Text> texts;
};

// What the document says, as the record holds it: dates as YYYY-MM-DD, amounts as printed
// magnitudes, the currency as its ISO code, the type and payment as the record's values.
struct Truth {
    std::string supplier, eik, recipient, recipient_eik;
    std::string date, invoice_number, doc_type, currency, payment;
    std::optional<double> amount_total, vat;
};

struct Document {
    std::string id;                           // "bg_classic-03"
    std::string layout;                       // "bg_classic"
    double width = 595.276, height = 841.89;  // page size in points (A4 unless narrow paper)
    std::vector<Page> pages;
    Truth truth;
};

// The names of the layouts, in the order they are generated.
std::vector<std::string> layout_names();

// `per_layout` documents of every layout (or of the one named by `only`, when not empty), each
// from its own fixed seed: the same call gives the same documents on every run. `first` skips
// that many documents of each layout, for a sample apart from the usual one.
std::vector<Document> make_corpus(int per_layout, const std::string& only = {}, int first = 0);

// Small deterministic random source: the raw 32-bit output of mt19937 is fixed by the standard,
// the library's distributions are not, so the draws are made here.
class Rng {
  public:
    explicit Rng(std::uint32_t seed) : g_(seed) {}
    int below(int n) { return n <= 1 ? 0 : static_cast<int>(g_() % static_cast<unsigned>(n)); }
    int range(int lo, int hi) { return lo + below(hi - lo + 1); }
    double unit() { return g_() / 4294967296.0; }
    double between(double lo, double hi) { return lo + (hi - lo) * unit(); }
    bool chance(double p) { return unit() < p; }
    template <class T>
    const T& pick(const std::vector<T>& v) {
        return v[static_cast<size_t>(below(static_cast<int>(v.size())))];
    }

  private:
    std::mt19937 g_;
};

}  // namespace tavrix::heldout
