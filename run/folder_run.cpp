#include "run/run_private.h"

#include "common/amount.h"
#include "common/eik.h"
#include "common/text.h"
#include "stores/stores.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace tavrix::run {
namespace {

namespace fs = std::filesystem;

// Characters that no file name may hold on the systems the sorted tree is opened on.
constexpr std::u32string_view FORBIDDEN = U"\\/:*?\"<>|";

bool is_excluded_component(const fs::path& p) {
    for (const auto& part : p) {
        if (part == SORTED_DIR || part == DUPLICATES_DIR) return true;
    }
    return false;
}

bool is_supported(const fs::path& p) {
    const std::string ending = common::to_lower(p.extension().string());
    return std::find(std::begin(SUPPORTED), std::end(SUPPORTED), ending) != std::end(SUPPORTED);
}

// Values that reach a path without passing through `slug` (a date as read, a document type)
// may hold separators or be "." or "..", which would put copies outside the sorted tree. Such
// characters become "-" and a name of dots only becomes `fallback`; ordinary values are untouched.
std::string safe_component(std::string_view text, std::string_view fallback) {
    std::u32string s = common::to_u32(text);
    for (auto& c : s) {
        if (FORBIDDEN.find(c) != std::u32string_view::npos || c < 0x20) c = U'-';
    }
    if (std::all_of(s.begin(), s.end(), [](char32_t c) { return c == U'.'; })) {
        return std::string(fallback);
    }
    return common::to_utf8(s);
}

std::string collapse_underscores(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '_' && !out.empty() && out.back() == '_') continue;
        out.push_back(c);
    }
    const auto first = out.find_first_not_of('_');
    if (first == std::string::npos) return {};
    const auto last = out.find_last_not_of('_');
    return out.substr(first, last - first + 1);
}

// The name with "_n" inserted before its last point ("x.pdf" -> "x_2.pdf").
std::string with_suffix(const std::string& name, int n) {
    const auto dot = name.rfind('.');
    const std::string tail = "_" + std::to_string(n);
    if (dot == std::string::npos) return name + tail;
    return name.substr(0, dot) + tail + name.substr(dot);
}

// Sort key: each path component lower-cased; UTF-8 byte order is code-point order.
std::vector<std::string> order_key(const fs::path& p) {
    std::vector<std::string> key;
    for (const auto& part : p)
        key.push_back(common::to_lower(part.string()));
    return key;
}

// True when `real` (a canonical path) lies inside the canonical folder `root`.
bool inside(const fs::path& real, const fs::path& root) {
    const fs::path rel = real.lexically_relative(root);
    return !rel.empty() && *rel.begin() != "..";
}

struct Listing {
    fs::path root;  // the chosen folder, canonical
    std::set<fs::path> visited;
    std::vector<fs::path> docs;
    std::vector<fs::path> skipped_links;
};

void walk(const fs::path& dir, Listing& listing) {
    std::set<fs::path>& visited = listing.visited;
    std::vector<fs::path>& out = listing.docs;
    std::error_code ec;
    // The real folder behind links: seen once only, so a link back up the tree ends here, and
    // a link into earlier output is recognised as such.
    const fs::path real = fs::canonical(dir, ec);
    if (ec) {
        std::fprintf(stderr, "tavrix: folder skipped (%s): %s\n", ec.message().c_str(),
                     dir.c_str());
        return;
    }
    if (is_excluded_component(dir) || is_excluded_component(real)) return;
    if (!visited.insert(real).second) return;
    fs::directory_iterator it(dir, ec);
    if (ec) {
        std::fprintf(stderr, "tavrix: folder skipped (%s): %s\n", ec.message().c_str(),
                     dir.c_str());
        return;
    }
    std::vector<fs::path> subdirs;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path& p = it->path();
        std::error_code kind_ec;
        if (it->is_directory(kind_ec)) {
            if (p.filename().string().starts_with(SAMPLES_DIR)) continue;
            subdirs.push_back(p);
        } else if (it->is_regular_file(kind_ec) && is_supported(p)) {
            // A link to a file elsewhere (a private file named like a scan) is not a document
            // of this folder: it is neither read nor copied nor sent anywhere.
            if (it->is_symlink(kind_ec)) {
                const fs::path target = fs::canonical(p, kind_ec);
                if (kind_ec || !inside(target, listing.root)) {
                    listing.skipped_links.push_back(p);
                    continue;
                }
            }
            out.push_back(p);
        }
    }
    if (ec) {
        std::fprintf(stderr, "tavrix: folder listing cut short (%s): %s\n", ec.message().c_str(),
                     dir.c_str());
    }
    // Sub-folders in run order, so that of two links to one folder the same one always wins.
    std::sort(subdirs.begin(), subdirs.end(),
              [](const fs::path& a, const fs::path& b) { return order_key(a) < order_key(b); });
    for (const auto& sub : subdirs) {
        walk(sub, listing);
    }
}

std::unordered_map<std::string_view, const Json*> index_of(const Json& map) {
    std::unordered_map<std::string_view, const Json*> index;
    if (!map.is_object()) return index;
    index.reserve(map.size());
    for (auto it = map.begin(); it != map.end(); ++it) {
        index.emplace(it.key(), &it.value());
    }
    return index;
}

bool readable_folder(const fs::path& p) {
    std::error_code ec;
    if (!fs::is_directory(p, ec)) return false;
    fs::directory_iterator it(p, ec);
    return !ec;
}

struct DuplicateKey {
    std::string supplier;
    std::string number;
    std::optional<double> total;  // none sorts before every number, and equals only none
    std::string date;
    std::string doc_type;

    auto operator<=>(const DuplicateKey&) const = default;
};

#ifndef _WIN32
struct FileId {
    dev_t dev;
    ino_t ino;
    auto operator<=>(const FileId&) const = default;
};

std::optional<FileId> file_id(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}
#endif

// Names the document by its place under the chosen folder, since two sub-folders may hold
// documents of the same name.
std::string copy_error(const fs::path& folder, const FileResult& r, const std::string& reason) {
    fs::path shown = r.src.lexically_relative(folder);
    if (shown.empty()) shown = r.src;
    return "Копирането спря при „" + shown.string() + "“ (към " + std::string(SORTED_DIR) + "/" +
           r.target_folder + "/" + r.new_name + "): " + reason;
}

// Copies one document to `target` through a temporary sibling, so a copy that fails half-way
// never stands under the final name; the source's times are carried over. Empty on success,
// else the reason.
std::string copy_one(const fs::path& src, const fs::path& target) {
    std::error_code ec;
    const fs::path tmp = target.parent_path() / ("." + target.filename().string() + ".part");
    fs::copy_file(src, tmp, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        std::fprintf(stderr, "tavrix: copy failed (%s)\n", ec.message().c_str());
        fs::remove(tmp, ec);
        return "файлът не може да бъде копиран";
    }
#ifndef _WIN32
    struct stat st {};
    bool times_ok = ::stat(src.c_str(), &st) == 0;
    if (times_ok) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        times_ok = ::utimensat(AT_FDCWD, tmp.c_str(), times, 0) == 0;
    }
    if (!times_ok) ec = std::error_code(errno, std::generic_category());
#else
    fs::last_write_time(tmp, fs::last_write_time(src, ec), ec);
#endif
    if (!ec) fs::rename(tmp, target, ec);
    if (ec) {
        std::fprintf(stderr, "tavrix: copy not completed (%s)\n", ec.message().c_str());
        std::error_code ignored;
        fs::remove(tmp, ignored);
        return "копието не може да бъде записано";
    }
    return {};
}

// The sorted tree and what the run writes at its top must stay inside the chosen folder: a link
// there (or anything that resolves elsewhere) would send copies, the report and the exports to
// another place, even on a preview. Empty when they are real or do not exist yet.
std::string outside_output(const fs::path& folder) {
    std::error_code ec;
    const fs::path root = fs::canonical(folder, ec);
    if (ec) return {};
    const fs::path sorted = folder / SORTED_DIR;
    const std::pair<fs::path, std::string> checked[] = {
        {sorted, std::string(SORTED_DIR)},
        {sorted / DUPLICATES_DIR, std::string(SORTED_DIR) + "/" + std::string(DUPLICATES_DIR)},
        {sorted / REPORT_FILE, std::string(SORTED_DIR) + "/" + std::string(REPORT_FILE)},
    };
    for (const auto& [path, shown] : checked) {
        const auto status = fs::symlink_status(path, ec);
        if (ec || !fs::exists(status)) continue;
        const fs::path real = fs::canonical(path, ec);
        if (fs::is_symlink(status) || ec || !inside(real, root)) {
            return "„" + shown + "“ в избраната папка е връзка към друго място, затова нищо не е " +
                   "записано. Премахни връзката (или я замени с обикновена папка) и пусни отново.";
        }
    }
    return {};
}

// Copies every result into the sorted tree in run order. Empty on success, else the message.
std::string copy_all(const fs::path& folder, const std::vector<FileResult>& results,
                     const RunControl& control) {
    const fs::path sorted = folder / SORTED_DIR;
#ifndef _WIN32
    // A sorted tree reached through a link could lead back into the sources; a copy must never
    // replace a source document, so every target is checked against their identities.
    std::set<FileId> sources;
    for (const auto& r : results) {
        if (auto id = file_id(r.src)) sources.insert(*id);
    }
#endif
    for (const auto& r : results) {
        // A stop lands between two copies: every copy is whole or not there at all.
        if (control.stop != nullptr && control.stop->load()) return {};
        const fs::path dir = sorted / r.target_folder;
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(dir, ec))) {
            return copy_error(folder, r, "папката е връзка към друго място");
        }
        fs::create_directories(dir, ec);
        if (ec) {
            std::fprintf(stderr, "tavrix: cannot create %s: %s\n", dir.c_str(),
                         ec.message().c_str());
            return copy_error(folder, r, "папката не може да бъде създадена");
        }
        const fs::path target = dir / r.new_name;
#ifndef _WIN32
        if (auto id = file_id(target); id && sources.count(*id)) {
            return copy_error(folder, r, "мястото на копието е изходен документ");
        }
#endif
        if (auto reason = copy_one(r.src, target); !reason.empty()) {
            std::fprintf(stderr, "tavrix: copy of %s to %s failed\n", r.src.c_str(),
                         target.c_str());
            return copy_error(folder, r, reason);
        }
    }
    return {};
}

}  // namespace

std::size_t RunReport::review_count() const {
    return std::count_if(results.begin(), results.end(),
                         [](const FileResult& r) { return r.needs_review; });
}

std::size_t RunReport::duplicate_count() const {
    return std::count_if(results.begin(), results.end(),
                         [](const FileResult& r) { return r.is_duplicate; });
}

double RunReport::total_amount() const {
    double sum = 0.0;
    for (const auto& r : results) {
        const auto& f = r.fields;
        if (r.is_duplicate || f.doc_type == "proforma") continue;
        if (!f.currency.empty() && f.currency != "EUR") continue;
        sum += f.amount_total.value_or(0.0) * invoice::_sign(f.doc_type);
    }
    return common::round2(sum);
}

std::string slug(std::string_view text, std::size_t max_len) {
    const std::u32string in = common::to_u32(common::trim(text));
    std::u32string out;
    bool in_space = false;
    for (char32_t c : in) {
        if (FORBIDDEN.find(c) != std::u32string_view::npos) continue;
        if (common::is_space(c)) {
            if (!in_space) out.push_back(U'_');
            in_space = true;
            continue;
        }
        in_space = false;
        out.push_back(c);
    }
    if (out.size() > max_len) out.resize(max_len);
    const auto first = out.find_first_not_of(U'_');
    if (first == std::u32string::npos) return "Unknown";
    const auto last = out.find_last_not_of(U'_');
    return common::to_utf8(out.substr(first, last - first + 1));
}

std::string build_name(const invoice::InvoiceFields& rec, std::string_view name_template,
                       std::string_view ending) {
    auto value = [&](std::string_view field) -> std::optional<std::string> {
        if (field == "date") {
            return rec.date.empty() ? "0000-00-00" : safe_component(rec.date, "0000-00-00");
        }
        if (field == "supplier") return slug(rec.supplier, 40);
        if (field == "amount") return rec.amount_total ? common::fixed(*rec.amount_total, 2) : "NA";
        if (field == "currency") return safe_component(rec.currency, "");
        if (field == "number") return slug(rec.invoice_number, 20);
        if (field == "type")
            return rec.doc_type.empty() ? "doc" : safe_component(rec.doc_type, "doc");
        return std::nullopt;
    };
    std::string out;
    std::size_t i = 0;
    while (i < name_template.size()) {
        if (name_template[i] == '{') {
            const auto close = name_template.find('}', i);
            if (close != std::string_view::npos) {
                if (auto v = value(name_template.substr(i + 1, close - i - 1))) {
                    out += *v;
                    i = close + 1;
                    continue;
                }
            }
        }
        out.push_back(name_template[i++]);
    }
    return collapse_underscores(out) + std::string(ending);
}

std::string target_folder(const invoice::InvoiceFields& rec, std::string_view sort_order) {
    if (sort_order == "supplier") return safe_component(slug(rec.supplier), "Unknown");
    if (sort_order == "type") {
        return rec.doc_type.empty() ? "unknown" : safe_component(rec.doc_type, "unknown");
    }
    if (rec.date.empty()) return "0000-00";
    return safe_component(common::substr_cp(rec.date, 0, 7), "0000-00");
}

std::vector<fs::path> _list_documents(const fs::path& folder,
                                      std::vector<fs::path>* skipped_links) {
    Listing listing;
    std::error_code ec;
    listing.root = fs::canonical(folder, ec);
    if (ec) listing.root = folder;
    walk(folder, listing);
    if (skipped_links) *skipped_links = std::move(listing.skipped_links);
    std::vector<fs::path> out = std::move(listing.docs);
    std::vector<std::pair<std::vector<std::string>, fs::path>> keyed;
    keyed.reserve(out.size());
    for (auto& p : out)
        keyed.emplace_back(order_key(p), std::move(p));
    std::sort(keyed.begin(), keyed.end());
    out.clear();
    for (auto& [key, p] : keyed)
        out.push_back(std::move(p));
    return out;
}

namespace {

// The reader reports its failures as notes; one that throws anyway costs only its document.
ReadResult read_guarded(const Reader& reader, const fs::path& path) {
    if (!reader) return {};
    try {
        return reader(path);
    } catch (const std::exception& e) {
        return {invoice::InvoiceFields{}, std::string("грешка при четене: ") + e.what()};
    }
}

// What the reading of one document gave, before the steps that depend on the run order.
struct Reading {
    std::optional<std::string> hash;
    std::optional<invoice::InvoiceFields> rec;
    std::string note;
};

// Readings made by this run, so that a second copy of a document in the same run is not read
// again. Entries keep the position of the document that added them: the read cache receives
// them in run order whichever reading finished first.
struct RunAdditions {
    std::unordered_map<std::string, std::pair<std::size_t, Json>> by_hash;

    std::optional<invoice::InvoiceFields> find(const std::string& hash) const {
        auto it = by_hash.find(hash);
        if (it == by_hash.end()) return std::nullopt;
        return invoice::fields_from_json(it->second.second);
    }
    void add(const std::string& hash, std::size_t position, const invoice::InvoiceFields& rec) {
        // The first document with the hash keeps its place; a later reading replaces the value.
        auto it = by_hash.try_emplace(hash, position, Json()).first;
        it->second.second = invoice::fields_to_json(rec);
    }
    std::vector<std::pair<std::string, Json>> in_run_order() {
        std::vector<std::pair<std::size_t, std::pair<std::string, Json>>> keyed;
        keyed.reserve(by_hash.size());
        for (auto& [h, entry] : by_hash)
            keyed.push_back({entry.first, {h, std::move(entry.second)}});
        std::sort(keyed.begin(), keyed.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::pair<std::string, Json>> out;
        out.reserve(keyed.size());
        for (auto& k : keyed)
            out.push_back(std::move(k.second));
        return out;
    }
};

bool stop_asked(const RunControl& control) {
    return control.stop != nullptr && control.stop->load();
}

// The readings of a run's documents, up to `control.parallel_reads` at once. Documents are
// started in run order by `start`; with more than one reading at a time, reader threads take
// them from a queue, and a document waits for a free place first. `finish` waits for every
// reading started and answers them in run order.
class RunReadings {
  public:
    RunReadings(const std::vector<fs::path>& docs, const Reader& reader, const RunControl& control,
                const std::unordered_map<std::string_view, const Json*>& cache_index,
                RunAdditions& added)
        : docs_(docs),
          reader_(reader),
          cache_index_(cache_index),
          added_(added),
          parallel_(std::clamp<std::size_t>(control.parallel_reads, 1, MAX_PARALLEL_READS)) {
        readings_.reserve(docs.size());
        if (parallel_ > 1) {
            threads_.reserve(parallel_);
            for (std::size_t t = 0; t < parallel_; ++t)
                threads_.emplace_back([this] { work(); });
        }
    }
    RunReadings(const RunReadings&) = delete;
    RunReadings& operator=(const RunReadings&) = delete;
    ~RunReadings() { close(); }

    // Starts document `i`, the next in run order: from this run's readings or the read cache
    // when its content is known, else by the reader, here or on a reader thread.
    void start(std::size_t i) {
        std::optional<std::string> hash = stores::_file_hash(docs_[i]);
        std::unique_lock lock(mutex_);
        // A copy of a document that is being read now waits for that reading, as it would
        // have found it among this run's readings when reading one at a time.
        if (hash) changed_.wait(lock, [&] { return hashes_in_flight_.count(*hash) == 0; });
        readings_.push_back(Reading{.hash = hash});
        Reading& r = readings_.back();
        if (hash) {
            if (auto mine = added_.find(*hash)) {
                r.rec = std::move(mine);
            } else if (auto old = cache_index_.find(*hash); old != cache_index_.end()) {
                r.rec = invoice::fields_from_json(*old->second);
            }
        }
        if (r.rec) return;
        if (parallel_ == 1) {
            lock.unlock();
            ReadResult read = read_guarded(reader_, docs_[i]);
            lock.lock();
            store(i, std::move(read));
            return;
        }
        changed_.wait(lock, [&] { return in_flight_ < parallel_; });
        ++in_flight_;
        if (hash) hashes_in_flight_.insert(*hash);
        queue_.push_back(i);
        changed_.notify_all();
    }

    // Waits for the readings started and answers them, a prefix of the run's documents.
    std::vector<Reading> finish() {
        close();
        return std::move(readings_);
    }

  private:
    // A reader thread: takes queued documents until the run is closed and the queue is empty.
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return closed_ || queue_next_ < queue_.size(); });
            if (queue_next_ >= queue_.size()) return;
            const std::size_t i = queue_[queue_next_++];
            lock.unlock();
            ReadResult read = read_guarded(reader_, docs_[i]);
            lock.lock();
            store(i, std::move(read));
            --in_flight_;
            if (readings_[i].hash) {
                hashes_in_flight_.erase(hashes_in_flight_.find(*readings_[i].hash));
            }
            changed_.notify_all();
        }
    }

    // Keeps a fresh reading, and adds it to this run's readings when it is worth caching.
    // Called under the lock.
    void store(std::size_t i, ReadResult read) {
        Reading& r = readings_[i];
        r.note = std::move(read.note);
        r.rec = std::move(read.fields);
        if (r.hash && worth_caching(*r.rec)) added_.add(*r.hash, i, *r.rec);
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
        for (auto& t : threads_)
            t.join();
        threads_.clear();
    }

    const std::vector<fs::path>& docs_;
    const Reader& reader_;
    const std::unordered_map<std::string_view, const Json*>& cache_index_;
    RunAdditions& added_;
    const std::size_t parallel_;

    std::mutex mutex_;  // guards the readings' records, `added_` and everything below
    std::condition_variable changed_;
    std::vector<Reading> readings_;
    std::vector<std::size_t> queue_;  // positions waiting for a reader thread, in run order
    std::size_t queue_next_ = 0;
    std::size_t in_flight_ = 0;
    bool closed_ = false;
    std::multiset<std::string> hashes_in_flight_;
    std::vector<std::thread> threads_;
};

// Reads the documents (or takes them from the read cache) in run order, up to
// `control.parallel_reads` at once. Answers the readings of the documents started before a stop,
// which are a prefix of `docs`.
std::vector<Reading> read_all(const std::vector<fs::path>& docs, const Reader& reader,
                              const Progress& progress, const RunControl& control,
                              const std::unordered_map<std::string_view, const Json*>& cache_index,
                              RunAdditions& added) {
    RunReadings readings(docs, reader, control, cache_index, added);
    for (std::size_t i = 0; i < docs.size(); ++i) {
        if (stop_asked(control)) break;
        if (progress) {
            try {
                progress(i + 1, docs.size(), docs[i].filename().string());
            } catch (...) {
                // A progress line that fails never stops the run (nor strands its readers).
            }
        }
        readings.start(i);
    }
    return readings.finish();
}

// The read cache and the corrections store as the run found them. The stores keep their keys in
// file order, where a lookup is a linear scan; with thousands of remembered documents that scan
// per file would outweigh hashing, so both are indexed.
struct Stores {
    Json cache = stores::_load_cache();
    Json overrides = stores::_load_overrides();
    std::unordered_map<std::string_view, const Json*> cache_index = index_of(cache);
    std::unordered_map<std::string_view, const Json*> overrides_index = index_of(overrides);

    Stores() = default;
    Stores(const Stores&) = delete;  // the indexes point into this copy's maps
    Stores& operator=(const Stores&) = delete;
};

// What the rows of a run decide among themselves, in run order: the first document of each
// duplicate key, and the names already given in each target folder.
struct RunOrder {
    std::map<DuplicateKey, std::string> first_with_key;
    std::set<std::pair<std::string, std::string>> used_names;
};

// Why no run can be made in `folder` (it cannot be read, or its output leads elsewhere); empty
// when it can.
std::string folder_problem(const fs::path& folder) {
    if (!readable_folder(folder)) {
        return "Папката „" + folder.string() + "“ не може да бъде отворена.";
    }
    return outside_output(folder);
}

// The stored correction of a document, or null. Only a store with entries costs a hash, which is
// computed now when the reading did not.
const Json* stored_correction(const Stores& stores, std::optional<std::string>& hash,
                              const fs::path& path) {
    if (stores.overrides.empty()) return nullptr;
    if (!hash) hash = stores::_file_hash(path);
    if (!hash) return nullptr;
    const auto hit = stores.overrides_index.find(*hash);
    return hit == stores.overrides_index.end() ? nullptr : hit->second;
}

// Marks the row a duplicate of the first document with the same supplier, number, total, date and
// type (only rows with a number take part); any other row goes to its sort folder.
void place_row(FileResult& r, const std::string& file_name, std::string_view sort_order,
               RunOrder& order) {
    if (!common::trim(r.fields.invoice_number).empty()) {
        DuplicateKey key{common::to_lower(slug(r.fields.supplier)), r.fields.invoice_number,
                         r.fields.amount_total, r.fields.date, r.fields.doc_type};
        auto [it, inserted] = order.first_with_key.try_emplace(std::move(key), file_name);
        if (!inserted) {
            r.is_duplicate = true;
            r.note = "дубликат на " + it->second;
            r.target_folder = std::string(DUPLICATES_DIR);
            return;
        }
    }
    r.target_folder = target_folder(r.fields, sort_order);
}

// Gives the row its new name, with "_2", "_3"… added while the name is taken in its folder.
void name_row(FileResult& r, std::string_view name_template, RunOrder& order) {
    const std::string ending = common::to_lower(r.src.extension().string());
    const std::string base = build_name(r.fields, name_template, ending);
    std::string name = base;
    for (int n = 2; order.used_names.count({r.target_folder, name}); ++n) {
        name = with_suffix(base, n);
    }
    order.used_names.emplace(r.target_folder, name);
    r.new_name = std::move(name);
}

// The row of one document from its reading.
FileResult make_row(const fs::path& path, Reading& reading, const Stores& stores,
                    std::string_view name_template, std::string_view sort_order, double threshold,
                    const RunControl& control, RunOrder& order) {
    FileResult r{.src = path};
    const Json* correction = stored_correction(stores, reading.hash, path);
    settle_reading(r, ReadResult{std::move(*reading.rec), std::move(reading.note)}, correction,
                   control.client, threshold);
    place_row(r, path.filename().string(), sort_order, order);
    name_row(r, name_template, order);
    return r;
}

// Adds this run's readings to the read cache, merged into the file as it is now, so entries
// another run added meanwhile survive.
void remember_readings(RunAdditions& added) {
    if (added.by_hash.empty()) return;
    auto entries = added.in_run_order();
    stores::update_cache([&](Json& current) {
        for (auto& [h, obj] : entries)
            current[h] = std::move(obj);
    });
}

// Copies the rows into the sorted tree; a stop asked meanwhile leaves the run stopped, not applied.
void copy_rows(const fs::path& folder, const RunControl& control, RunReport& report) {
    report.error = copy_all(folder, report.results, control);
    report.stopped = report.error.empty() && stop_asked(control);
    report.applied = report.error.empty() && !report.stopped;
}

RunReport run_folder(const fs::path& folder, std::string_view name_template,
                     std::string_view sort_order, bool apply, const Reader& reader,
                     double threshold, const Progress& progress, const RunControl& control) {
    RunReport report;
    report.error = folder_problem(folder);
    if (!report.error.empty()) return report;
    const std::vector<fs::path> docs = _list_documents(folder, &report.skipped_links);
    report.listed = docs.size();
    const Stores stores;
    RunAdditions added;
    std::vector<Reading> readings =
        read_all(docs, reader, progress, control, stores.cache_index, added);
    report.stopped = readings.size() < docs.size();

    RunOrder order;
    report.results.reserve(readings.size());
    for (std::size_t i = 0; i < readings.size(); ++i) {
        report.results.push_back(make_row(docs[i], readings[i], stores, name_template, sort_order,
                                          threshold, control, order));
    }
    remember_readings(added);
    if (apply && !report.stopped) copy_rows(folder, control, report);
    return report;
}

}  // namespace

namespace {

std::string digits_only(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c >= '0' && c <= '9') out += c;
    return out;
}

// A company number against the client's: equal, or one a branch of the other.
bool same_company(const std::string& client, std::string_view number) {
    const std::string d = digits_only(number);
    if (d.size() < 9) return false;
    return d.rfind(client, 0) == 0 || client.rfind(d, 0) == 0;
}

}  // namespace

bool needs_review(const invoice::InvoiceFields& rec, std::string_view note, std::string_view client,
                  double threshold) {
    if (!note.empty() || rec.confidence < threshold || common::eik_check_fails(rec.eik)) {
        return true;
    }
    const std::string client_number = digits_only(client);
    if (client_number.size() < 9) return false;
    if (rec.doc_type == "receipt" && digits_only(rec.recipient_eik).empty()) return false;
    const bool issuer = common::trim(rec.eik).empty() ? same_company(client_number, rec.vat_number)
                                                      : same_company(client_number, rec.eik);
    return !issuer && !same_company(client_number, rec.recipient_eik);
}

void settle_reading(FileResult& row, ReadResult read, const Json* correction,
                    std::string_view client, double threshold) {
    bool corrected_reviewed = false;
    if (correction != nullptr && correction->is_object()) {
        stores::_apply_override(read.fields, *correction);
        const auto rv = correction->find("reviewed");
        corrected_reviewed = rv != correction->end() && rv->is_boolean() && rv->get<bool>();
    }
    row.fields = std::move(read.fields);
    row.account_filled = false;
    row.counter_filled = false;
    row.note = std::move(read.note);
    row.needs_review = needs_review(row.fields, row.note, client, threshold);
    row.reviewed = corrected_reviewed && row.note.empty();
    if (row.reviewed) row.needs_review = false;
}

bool worth_caching(const invoice::InvoiceFields& rec) {
    return !_bez_glava(rec) && (!rec.supplier.empty() || rec.amount_total);
}

RunReport process_folder(const fs::path& folder, std::string_view name_template,
                         std::string_view sort_order, bool apply, const Reader& reader,
                         double threshold, const Progress& progress, const RunControl& control) {
    try {
        // Results name their documents by full path: the page sends it back to identify a row.
        std::error_code ec;
        fs::path full = fs::absolute(folder, ec);
        if (ec) full = folder;
        return run_folder(full, name_template, sort_order, apply, reader, threshold, progress,
                          control);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrix: folder run failed: %s\n", e.what());
        RunReport failed;
        failed.error = "Обработката на папката спря поради неочаквана грешка.";
        return failed;
    }
}

void run_in_parallel(std::size_t count, std::size_t parallel,
                     const std::function<void(std::size_t)>& work) {
    parallel = std::min(std::clamp<std::size_t>(parallel, 1, MAX_PARALLEL_READS), count);
    if (parallel <= 1) {
        for (std::size_t i = 0; i < count; ++i)
            work(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    threads.reserve(parallel);
    for (std::size_t t = 0; t < parallel; ++t) {
        threads.emplace_back([&] {
            for (std::size_t i = next++; i < count; i = next++)
                work(i);
        });
    }
    for (auto& t : threads)
        t.join();
}

BusyBackoff::BusyBackoff(ExtractionService& inner, std::size_t max_in_flight, Wait wait)
    : inner_(inner),
      max_(std::clamp<std::size_t>(max_in_flight, 1, MAX_PARALLEL_READS)),
      wait_(std::move(wait)),
      limit_(max_) {
    if (!wait_) {
        wait_ = [](double seconds) {
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        };
    }
}

std::size_t BusyBackoff::limit() const {
    std::lock_guard lock(mutex_);
    return limit_;
}

ServiceResult BusyBackoff::call(std::string_view path, const Json& request) {
    for (int attempt = 0;; ++attempt) {
        {
            std::unique_lock lock(mutex_);
            free_.wait(lock, [&] { return in_flight_ < limit_; });
            ++in_flight_;
        }
        ServiceResult result = inner_.call(path, request);
        const bool busy = result.status == 429 || result.status == 503;
        {
            std::lock_guard lock(mutex_);
            --in_flight_;
            if (busy) {
                limit_ = std::max<std::size_t>(1, limit_ / 2);
            } else if (limit_ < max_) {
                ++limit_;
            }
        }
        free_.notify_all();
        if (!busy || attempt >= BUSY_RETRIES) return result;
        const double asked = result.retry_after_s.value_or(DEFAULT_BUSY_WAIT_S);
        std::fprintf(stderr, "extraction service busy (%d); asking again in %.0f s\n",
                     result.status, std::clamp(asked, 0.0, MAX_BUSY_WAIT_S));
        wait_(std::clamp(asked, 0.0, MAX_BUSY_WAIT_S));
    }
}

std::size_t parallel_reads_setting(const Json& config, const ExtractionService& service) {
    std::size_t n = service.default_parallel_reads();
    if (config.is_object()) {
        if (auto it = config.find("parallel_reads"); it != config.end() && it->is_number()) {
            const double v = it->get<double>();
            if (std::isfinite(v) && v >= 1) n = v >= 1e6 ? MAX_PARALLEL_READS : std::size_t(v);
        }
    }
    return std::clamp<std::size_t>(n, 1, MAX_PARALLEL_READS);
}

}  // namespace tavrix::run
