// The version check and the update: download in chunks with progress, the size test, the
// installer out of a ZIP archive, the detached signature check and the start of the installer.
#include "common/base64.h"
#include "common/http.h"
#include "common/text.h"
#include "common/version.h"
#include "stores/stores.h"
#include "support/support.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

namespace tavrix::support {
namespace {

// A failure of one step: the short name of its kind for the message, or a whole message.
struct UpdateFailure {
    // Lands in the parentheses of the text built by failed_message, and is ignored when message is
    // set.
    std::string kind;
    std::string message;  // when set, shown as it is
};

// A kind of "сървърът отговори 404" becomes "Обновяването не успя (сървърът отговори 404). Свали
// ръчно от …", so a kind has to read well inside parentheses, without a full stop of its own.
std::string failed_message(const UpdateFailure& failure, const std::string& site) {
    if (!failure.message.empty()) return failure.message;
    return "Обновяването не успя (" + failure.kind + "). Свали ръчно от " + site +
           " — нищо не е пипнато.";
}

bool is_web_address(std::string_view url) {
    const std::string lower = common::to_lower(std::string(url.substr(0, 8)));
    return lower.starts_with("https://") || lower.starts_with("http://");
}

// Downloads `url` into `target` in chunks, reporting the percentage where the length is known.
// Answers the bytes received.
std::uint64_t download(const UpdateEnv& env, const std::string& url, const fs::path& target) {
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) throw UpdateFailure{.kind = "запис във временната папка"};
    std::string chunk;
    // The loop below never lets the chunk grow past this size and clear() keeps the capacity, so
    // one allocation serves the whole download.
    chunk.reserve(DOWNLOAD_CHUNK);
    std::uint64_t received = 0;
    // Stays at -1 until the first block arrives. Zero or a negative value means there is no usable
    // length, and then no percentage is reported.
    long long announced = -1;
    bool write_failed = false;
    const auto flush_chunk = [&] {
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        // Only noted here and not thrown, because this lambda runs inside the HTTP callback. The
        // callback answers false instead, and the error is raised after the transfer has returned.
        if (!out) write_failed = true;
        received += chunk.size();
        chunk.clear();
        if (announced > 0 && env.progress) {
            // With 1,000,000 bytes announced and 250,000 received this gives 25. The cap keeps the
            // figure at 100 if more bytes arrive than were announced.
            const auto percent = std::min<std::uint64_t>(
                100, received * 100 / static_cast<std::uint64_t>(announced));
            env.progress("Свалям новата версия… " + std::to_string(percent) + "%");
        }
    };
    common::HttpRequest request;
    request.url = url;
    request.timeout_s = env.timeout_s;
    request.headers.push_back("User-Agent: Tavrix/" + std::string(common::APP_VERSION));
    const auto response = common::http_download_sized(
        request, [&](const char* data, std::size_t size, long long length) {
            announced = length;
            while (size > 0) {
                // Network blocks and chunks need not line up. If the chunk size were 100, with 30
                // bytes waiting and a block of 250, the loop would take 70 and flush, take 100 and
                // flush, then keep 80 for the next block.
                const std::size_t take = std::min(size, DOWNLOAD_CHUNK - chunk.size());
                chunk.append(data, take);
                data += take;
                size -= take;
                if (chunk.size() == DOWNLOAD_CHUNK) flush_chunk();
                if (write_failed) return false;
            }
            return true;
        });
    // The tail is rarely a full chunk, so it is still in memory when the transfer ends. Without
    // this flush the file would lose its last bytes and the returned count would be too small.
    if (!chunk.empty() && !write_failed) flush_chunk();
    out.close();
    // Tested before the response: a failed write makes the callback stop the transfer, and the
    // user should hear about the disk and not about the connection. The stream is checked after
    // close() because buffered bytes may fail to reach the disk only then.
    if (write_failed || !out) throw UpdateFailure{.kind = "запис във временната папка"};
    if (!response.answered()) {
        std::fprintf(stderr, "tavrix: update download: %s\n", response.error.c_str());
        throw UpdateFailure{.kind = response.failure == common::HttpFailure::timeout
                                        ? "времето изтече"
                                        : "няма връзка"};
    }
    if (!response.ok()) {
        throw UpdateFailure{.kind = "сървърът отговори " + std::to_string(response.status)};
    }
    return received;
}

// Looks at the content, not at the name or the address. "PK" 3 4 opens an ordinary archive and
// "PK" 5 6 an empty one; the empty one counts as a ZIP too, so that it is not taken for an
// installer. A file shorter than four bytes answers false.
bool is_zip(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    char head[4] = {};
    in.read(head, 4);
    return in.gcount() == 4 && head[0] == 'P' && head[1] == 'K' &&
           ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6));
}

// The name is a plain file name: no folder part, no way up.
bool plain_entry_name(std::string_view name) {
    // The two dots are refused anywhere in the name, so "Tavrix..exe" fails as well as
    // "..\Tavrix.exe". The colon rules out drive prefixes such as "C:".
    return !name.empty() && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos && name.find("..") == std::string_view::npos &&
           name.find(':') == std::string_view::npos;
}

// Extracts the first installer entry of the archive to `target`.
void unpack_installer(const UpdateEnv& env, const fs::path& archive, const fs::path& target) {
    int error_code = 0;
    // The archive is only read, so it is discarded and not closed with changes. The entry opened
    // further down is declared later and therefore released first, while its archive is still
    // open.
    std::unique_ptr<zip_t, void (*)(zip_t*)> zip(zip_open(archive.c_str(), ZIP_RDONLY, &error_code),
                                                 [](zip_t* z) { zip_discard(z); });
    if (!zip) throw UpdateFailure{.kind = "повреден архив"};
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    zip_int64_t chosen = -1;
    for (zip_int64_t i = 0; i < count && chosen < 0; ++i) {
        // The raw flag gives the name's bytes as the archive stores them, without conversion, so
        // the checks below judge the stored name itself.
        const char* raw = zip_get_name(zip.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (raw == nullptr) continue;
        const std::string lower = common::to_lower(raw);
        // The whole stored path is matched, not just its last part. "tavrix/setup.exe" therefore
        // counts as a candidate, and the next check then ends the update because of its slash
        // instead of moving on to another entry.
        if (!lower.ends_with(".exe") || lower.find("tavrix") == std::string::npos) continue;
        // The entry is written under a fixed name, but a name that climbs out of its folder
        // says the archive was made to do harm: nothing of it is used.
        if (!plain_entry_name(raw)) throw UpdateFailure{.kind = "непозволено име в архива"};
        chosen = i;
    }
    if (chosen < 0) throw UpdateFailure{.message = "В сваления файл няма инсталатор на Tavrix."};

    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(chosen), 0, &stat) != 0) {
        throw UpdateFailure{.kind = "повреден архив"};
    }
    // libzip marks in `valid` which fields it filled, so the size is used only when it is known.
    // This refuses an oversized entry early, before anything is unpacked.
    if ((stat.valid & ZIP_STAT_SIZE) != 0 && stat.size > env.max_installer_bytes) {
        throw UpdateFailure{.kind = "твърде голям инсталатор"};
    }
    std::unique_ptr<zip_file_t, void (*)(zip_file_t*)> entry(
        zip_fopen_index(zip.get(), static_cast<zip_uint64_t>(chosen), 0),
        [](zip_file_t* f) { zip_fclose(f); });
    if (!entry) throw UpdateFailure{.kind = "повреден архив"};
    // The bytes go to a ".part" file that is renamed at the end, so a half-unpacked entry does not
    // appear under the installer's own name.
    fs::path temporary = target;
    temporary += ".part";
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) throw UpdateFailure{.kind = "запис във временната папка"};
    std::string buffer(DOWNLOAD_CHUNK, '\0');
    std::uint64_t written = 0;
    for (;;) {
        // A negative count is a read or decompression error and zero is the end of the entry, so
        // the two must be told apart before the value is added as unsigned.
        const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
        if (n < 0) throw UpdateFailure{.kind = "повреден архив"};
        if (n == 0) break;
        written += static_cast<std::uint64_t>(n);
        // The size in the archive's directory may lie; the bytes themselves are counted.
        if (written > env.max_installer_bytes) {
            out.close();
            std::error_code ec;
            fs::remove(temporary, ec);
            throw UpdateFailure{.kind = "твърде голям инсталатор"};
        }
        out.write(buffer.data(), n);
        if (!out) throw UpdateFailure{.kind = "запис във временната папка"};
    }
    // Closing flushes what is still buffered, so the stream has to be tested once more before the
    // rename gives the file its final name.
    out.close();
    if (!out) throw UpdateFailure{.kind = "запис във временната папка"};
    fs::rename(temporary, target);
}

// The detached signature: 64 raw bytes, or their base64 text.
std::optional<std::string> signature_bytes(const std::string& body) {
    // The raw form is tried first and untrimmed, since a signature byte may happen to equal a
    // space or a line break. The forms cannot be confused: 64 bytes take 88 characters in padded
    // base64.
    if (body.size() == 64) return body;
    auto decoded = common::base64_decode(common::trim(body));
    if (decoded && decoded->size() == 64) return decoded;
    return std::nullopt;
}

std::string fetch_signature(const UpdateEnv& env, const std::string& url) {
    common::HttpRequest request;
    request.url = url + std::string(SIGNATURE_SUFFIX);
    request.timeout_s = env.timeout_s;
    std::string body;
    const auto response = common::http_download(request, [&](const char* data, std::size_t n) {
        // A signature is tiny, so a body that would pass 4096 bytes is cut off here instead of
        // being gathered in memory.
        if (body.size() + n > 4096) return false;
        body.append(data, n);
        return true;
    });
    // An empty text stands for "no signature". signature_bytes turns it into nullopt, and
    // run_update then refuses the installer.
    if (!response.ok()) return {};
    return body;
}

// A missing value means the file could not be read; an empty file gives an empty string instead.
std::optional<std::string> read_whole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

}  // namespace

// Checks an Ed25519 signature over the whole of `data`. The key may be PEM text or the base64 of
// its 32 raw bytes, with surrounding blanks ignored. Bad input of any kind, such as a wrong
// signature length or an unreadable key, answers false like a wrong signature does.
bool verify_signature(std::string_view data, std::string_view signature,
                      std::string_view public_key) {
    if (signature.size() != 64) return false;
    EVP_PKEY* key = nullptr;
    const std::string key_text = common::trim(std::string(public_key));
    if (key_text.starts_with("-----BEGIN")) {
        // The BIO reads straight from key_text without copying it, so that string must outlive the
        // BIO.
        std::unique_ptr<BIO, void (*)(BIO*)> bio(
            BIO_new_mem_buf(key_text.data(), static_cast<int>(key_text.size())),
            [](BIO* b) { BIO_free(b); });
        if (bio) key = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
    } else if (const auto raw = common::base64_decode(key_text); raw && raw->size() == 32) {
        key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                          reinterpret_cast<const unsigned char*>(raw->data()),
                                          raw->size());
    }
    if (key == nullptr) return false;
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> owned(key, &EVP_PKEY_free);
    // PEM can carry other kinds of public key, such as RSA, so the type is checked even after the
    // key has loaded.
    if (EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) return false;
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // No digest is named because Ed25519 does its own hashing; OpenSSL requires that argument to
    // be null and the data to be passed in a single call.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1) return false;
    // Compared with 1 because OpenSSL may report errors as negative numbers, which would count as
    // true in a plain test.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                            data.size()) == 1;
}

// Reports failures in "note" and leaves "url" empty, so run_update can go on with its fallback
// address when the server gives no answer.
Json check_update(std::string_view base_url, double timeout_s) {
    Json answer{
        {"current", std::string(common::APP_VERSION)}, {"latest", ""}, {"url", ""}, {"note", ""}};
    try {
        const std::string base = common::strip_trailing_slashes(std::string(base_url));
        if (base.empty()) {
            answer["note"] = std::string(MSG_NOT_SET_UP);
            return answer;
        }
        common::HttpRequest request;
        request.url = base + "/version";
        request.timeout_s = timeout_s;
        // Connecting may not take longer than the whole request is allowed to.
        request.connect_timeout_s = std::min(timeout_s, request.connect_timeout_s);
        const auto response = common::http_request(request);
        const auto parsed = response.ok() ? common::parse_json(response.body) : std::nullopt;
        if (!parsed || !parsed->is_object()) {
            answer["note"] = std::string(MSG_NO_SERVER);
            return answer;
        }
        answer["latest"] = common::json_text(*parsed, "version");
        answer["url"] = common::json_text(*parsed, "download_url");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrix: version check: %s\n", e.what());
        // The exception may come after one of these was filled in, so both are cleared and the
        // answer does not mix a version with a failure note.
        answer["latest"] = "";
        answer["url"] = "";
        answer["note"] = std::string(MSG_NO_SERVER);
    }
    return answer;
}

// Runs the steps in a fixed order: find the address, download, test the size, unpack or rename,
// verify, start. Each step relies on the one before, and the answer holds either "error" with a
// text for the user or "ok" with the installer's path.
Json run_update(const UpdateEnv& env) {
    const std::string site = site_url(env.config);
    const auto progress = [&](std::string_view line) {
        if (env.progress) env.progress(line);
    };
    try {
        const Json version = check_update(env.base_url);
        std::string url = common::trim(common::json_text(version, "url"));
        // Also used when the version check failed, since that leaves the address empty too.
        if (url.empty()) url = site + "/download/Tavrix-Setup.zip";
        if (!is_web_address(url)) throw UpdateFailure{.kind = "неправилен адрес"};

        const fs::path download_file = env.work_dir / DOWNLOAD_FILE;
        const fs::path installer = env.work_dir / INSTALLER_FILE;
        progress("Свалям новата версия…");
        const std::uint64_t received = download(env, url, download_file);
        // Catches a short reply, such as an error page sent in place of the file. The size shown
        // is whole kilobytes rounded down: 2,500 bytes read as 2.
        if (received < env.min_bytes) {
            return Json{{"error", "Свалянето не изглежда наред (" +
                                      std::to_string(received / 1024) +
                                      " КБ). Пробвай пак или свали ръчно от " + site + "."}};
        }
        if (is_zip(download_file)) {
            progress("Разопаковам…");
            unpack_installer(env, download_file, installer);
        } else {
            fs::rename(download_file, installer);
        }

        // Only an installer signed with the pinned key is ever started.
        const std::string key = common::json_text(env.config, KEY_UPDATE_PUBLIC_KEY);
        // The signature's address is built from the download's address, but the signature is
        // checked against the installer. For a ZIP it must therefore cover the unpacked .exe and
        // not the archive.
        const auto signature = signature_bytes(fetch_signature(env, url));
        const auto bytes = read_whole(installer);
        if (!bytes) throw UpdateFailure{.kind = "четене на инсталатора"};
        // The order matters: `*signature` may be read only once it is known to exist. A missing
        // key, a missing signature and a wrong one all end in the same refusal.
        if (key.empty() || !signature || !verify_signature(*bytes, *signature, key)) {
            return Json{{"error",
                         "Подписът на инсталатора не е валиден — не го пускам. "
                         "Свали обновяването ръчно от " +
                             site + "."}};
        }

        progress("Пускам инсталатора…");
        std::vector<std::string> argv{installer.string()};
        argv.insert(argv.end(), INSTALLER_ARGS.begin(), INSTALLER_ARGS.end());
        // An empty text from env.start means success; anything else is the reason, shown to the
        // user as the failure's kind.
        const std::string start_error =
            env.start ? env.start(argv) : std::string("няма как да се стартира");
        if (!start_error.empty()) {
            std::fprintf(stderr, "tavrix: installer not started: %s\n", start_error.c_str());
            return Json{{"error", failed_message({.kind = start_error}, site)}};
        }
        if (env.settle_s > 0) {
            std::this_thread::sleep_for(std::chrono::duration<double>(env.settle_s));
        }
        return Json{{"ok", true}, {"installer", installer.string()}};
    } catch (const UpdateFailure& failure) {
        // UpdateFailure does not derive from std::exception, so it needs its own handler. The one
        // below takes the rest, such as a failed rename, and puts the details on stderr while the
        // user gets a general text.
        return Json{{"error", failed_message(failure, site)}};
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrix: update: %s\n", e.what());
        return Json{{"error", failed_message({.kind = "файлова грешка"}, site)}};
    }
}

}  // namespace tavrix::support
