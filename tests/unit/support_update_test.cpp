// The update against a download server on 127.0.0.1: the version check, the download with its
// progress lines, the size test, the installer out of a ZIP archive, and the signature check with
// keys made by the test — an installer that fails any check is never started.
#include "app/api.h"
#include "common/base64.h"
#include "run/http_service_private.h"
#include "stores/stores.h"
#include "support/support.h"
#include "testkit/bridge_process.h"
#include "testkit/fake_service.h"
#include "testkit/temp_home.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <zip.h>

#include <map>
#include <mutex>
#include <random>
#include <thread>

namespace tavrix::support {
namespace {

using testing::make_temp_dir;
using testing::read_file;

// An Ed25519 key pair: the public key as base64 of its raw bytes and as PEM, and signing.
class KeyPair {
  public:
    // OpenSSL creates the key object itself because key_ is null when keygen is called. The
    // context is needed only for that and is freed at once, while the key stays with this object
    // until its destructor.
    KeyPair() {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_keygen(ctx, &key_);
        EVP_PKEY_CTX_free(ctx);
    }
    ~KeyPair() { EVP_PKEY_free(key_); }
    // The object owns key_, and a copy would free the same key a second time.
    KeyPair(const KeyPair&) = delete;
    KeyPair& operator=(const KeyPair&) = delete;

    std::string public_base64() const {
        unsigned char raw[32];
        // len goes in as the room in raw and comes back as the number of bytes written, 32 for
        // Ed25519.
        size_t len = sizeof raw;
        EVP_PKEY_get_raw_public_key(key_, raw, &len);
        return common::base64_encode(std::string_view(reinterpret_cast<char*>(raw), len));
    }
    std::string public_pem() const {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, key_);
        char* data = nullptr;
        const long len = BIO_get_mem_data(bio, &data);
        // The pointer from BIO_get_mem_data leads into the BIO's own memory, so the text is copied
        // out before BIO_free.
        std::string pem(data, static_cast<size_t>(len));
        BIO_free(bio);
        return pem;
    }
    std::string sign(const std::string& data) const {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        // No digest is named because Ed25519 does its own hashing. For the same reason the data is
        // signed in one EVP_DigestSign call and not fed in piece by piece.
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
        // An Ed25519 signature is 64 bytes long, which is also how a raw signature file differs
        // from its longer base64 text.
        unsigned char sig[64];
        size_t len = sizeof sig;
        EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size());
        EVP_MD_CTX_free(ctx);
        return std::string(reinterpret_cast<char*>(sig), len);
    }

  private:
    EVP_PKEY* key_ = nullptr;
};

// The same seed gives the same bytes on every run. Random bytes hardly compress, so a ZIP archive
// around 600 KiB of them stays above the lowered minimum size set in env.
std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string bytes(size, '\0');
    for (auto& c : bytes)
        c = static_cast<char>(gen() & 0xff);
    return bytes;
}

// A ZIP archive with these entries, in this order.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
    const fs::path dir = make_temp_dir("tavrix-zip-");
    const fs::path file = dir / "a.zip";
    int err = 0;
    zip_t* zip = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    for (const auto& [name, bytes] : entries) {
        // The last argument 0 tells libzip that it does not own the bytes. It reads them only in
        // zip_close, so entries must stay alive and unchanged until then.
        zip_source_t* src = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
        // The name goes in without any path clean-up, which lets the tests build archives with
        // entries such as ../../Tavrix-Setup.exe.
        zip_file_add(zip, name.c_str(), src, ZIP_FL_ENC_RAW);
    }
    // The archive is written to disk here and not by the calls above, so reading the file has to
    // come after it.
    zip_close(zip);
    std::string out = read_file(file);
    fs::remove_all(dir);
    return out;
}

// The download server: files by path, served with a length or in chunks without one; every
// request's path and User-Agent recorded.
class DownloadServer {
  public:
    // One answer of the server. With with_length false the body is sent in chunks and the client
    // cannot know its size beforehand; status lets a path answer with an error while still having
    // a body.
    struct File {
        std::string bytes;
        bool with_length = true;
        int status = 200;
    };

    DownloadServer() {
        // The pattern takes every path, and the handler runs on the server library's threads. What
        // it shares with the test thread, the files and the two records, is therefore touched only
        // under mutex_.
        server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            File file;
            {
                std::lock_guard lock(mutex_);
                // Recorded before the lookup, so requests that end in 404 are listed too.
                requests_.push_back(req.path);
                agents_.push_back(req.get_header_value("User-Agent"));
                const auto it = files_.find(req.path);
                if (it == files_.end()) {
                    res.status = 404;
                    res.set_content(R"({"detail": "Not Found"})", "application/json");
                    return;
                }
                // A copy is taken so that the lock can be released before the body is sent, and a
                // put in the meantime does not change an answer already under way.
                file = it->second;
            }
            res.status = file.status;
            if (file.with_length) {
                res.set_content(file.bytes, "application/octet-stream");
                return;
            }
            // The chunk provider is called after this handler has returned and file is gone. The
            // shared pointer keeps the bytes alive until the last chunk is out.
            auto shared = std::make_shared<std::string>(std::move(file.bytes));
            res.set_chunked_content_provider(
                "application/octet-stream", [shared](size_t offset, httplib::DataSink& sink) {
                    // offset is the number of bytes sent so far. The 600 KiB installer, 614400
                    // bytes, leaves in six pieces of 100000 and one of 14400, and the call after
                    // that ends the body.
                    if (offset < shared->size()) {
                        const size_t n = std::min<size_t>(100000, shared->size() - offset);
                        sink.write(shared->data() + offset, n);
                    } else {
                        sink.done();
                    }
                    // Returning false would break off the transfer.
                    return true;
                });
        });
        // The system picks a free port, so tests running side by side do not collide. The address
        // is complete before the thread starts and is not written again, which is why url() needs
        // no lock.
        const int port = server_.bind_to_any_port("127.0.0.1");
        url_ = "http://127.0.0.1:" + std::to_string(port);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // A stop before the loop has started would be lost and the join would wait for ever: the
        // server counts as started only once its loop runs.
        while (!server_.is_running())
            std::this_thread::yield();
    }
    ~DownloadServer() {
        // stop makes listen_after_bind return, and only then can join finish. Destroying a thread
        // that is still joinable would end the program.
        server_.stop();
        thread_.join();
    }

    const std::string& url() const { return url_; }
    // A second put for a path replaces the first, which is how tests change an answer or turn it
    // into a 404 while the server runs.
    void put(const std::string& path, File file) {
        std::lock_guard lock(mutex_);
        files_[path] = std::move(file);
    }
    std::vector<std::string> requests() const {
        // The list is returned as a copy made under the lock, so the caller can go through it
        // while further requests arrive.
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<std::string> agents() const {
        std::lock_guard lock(mutex_);
        return agents_;
    }

  private:
    httplib::Server server_;
    std::thread thread_;
    std::string url_;
    // Mutable because the const readers have to lock it as well.
    mutable std::mutex mutex_;
    std::map<std::string, File> files_;
    std::vector<std::string> requests_;
    std::vector<std::string> agents_;
};

// Common ground of the update tests: offer puts a version answer, a download and perhaps its
// signature on the server, env describes how to update from there, and run_update reports back
// through progress and started. An empty started list is the proof that no installer was launched.
class UpdateTest : public ::testing::Test {
  protected:
    DownloadServer server;
    KeyPair key;
    fs::path work = make_temp_dir("tavrix-update-");
    std::vector<std::string> progress;
    std::vector<std::vector<std::string>> started;
    // 600 KiB lies above the 256 KiB minimum of env and gives uneven percentages over the 256 KiB
    // chunks.
    const std::string installer = random_bytes(600 * 1024, 7);

    ~UpdateTest() override {
        std::error_code ec;
        fs::remove_all(work, ec);
    }

    // The service's version answer points at `/files/<name>`.
    void offer(const std::string& name, DownloadServer::File file,
               std::optional<std::string> signature) {
        // The download address is absolute and leads back to this server, as the update follows
        // whatever address the version answer names.
        server.put("/version", {.bytes = Json{{"version", "1.6.0"},
                                              {"download_url", server.url() + "/files/" + name}}
                                             .dump()});
        server.put("/files/" + name, std::move(file));
        // Without a signature nothing is put, so the request for the .sig path gets a 404. A
        // signature offered earlier for the same name would still be there, however.
        if (signature) server.put("/files/" + name + ".sig", {.bytes = *signature});
    }

    // Builds a new description on each call, so a test can alter its copy freely. The two
    // callbacks keep a pointer to the fixture and write into its lists.
    UpdateEnv env() {
        UpdateEnv e;
        e.base_url = server.url();
        // site_url ends in a slash here, while the expected messages show the address without it.
        e.config =
            Json{{"update_public_key", key.public_base64()}, {"site_url", "https://tavrix.test/"}};
        e.work_dir = work;
        // Lowered from MIN_DOWNLOAD_BYTES so that most tests can use a small installer.
        e.min_bytes = 256 * 1024;
        e.settle_s = 0;
        e.progress = [this](std::string_view line) { progress.emplace_back(line); };
        e.start = [this](const std::vector<std::string>& argv) {
            started.push_back(argv);
            // An empty text means the installer was started. Any other text is the reason it was
            // not, and ends up in the error message.
            return std::string();
        };
        return e;
    }

    // The installer gets this one name in the working folder, whatever the download or the archive
    // entry was called.
    std::vector<std::string> expected_argv() const {
        return {(work / "Tavrix-Setup-update.exe").string(), "/SP-", "/SILENT", "/NORESTART",
                "/FORCECLOSEAPPLICATIONS"};
    }
};

TEST_F(UpdateTest, ASignedInstallerIsDownloadedInChunksWithProgressAndStarted) {
    // 600 KiB: chunks of 256 KiB give 42 %, 85 % and the rest 100 %.
    offer("Tavrix-Setup.exe", {.bytes = installer}, common::base64_encode(key.sign(installer)));
    const Json answer = run_update(env());
    EXPECT_EQ(answer, Json({{"ok", true}, {"installer", expected_argv()[0]}}));
    // Percentages are cut off, not rounded: 262144 of 614400 bytes is 42.67 and shows as 42, and
    // 524288 is 85.33 and shows as 85.
    EXPECT_EQ(progress,
              (std::vector<std::string>{"Свалям новата версия…", "Свалям новата версия… 42%",
                                        "Свалям новата версия… 85%", "Свалям новата версия… 100%",
                                        "Пускам инсталатора…"}));
    EXPECT_EQ(started, std::vector<std::vector<std::string>>{expected_argv()});
    EXPECT_EQ(read_file(work / "Tavrix-Setup-update.exe"), installer);
    // Covers each request the update made, the version check and the signature as well as the
    // download.
    for (const auto& agent : server.agents())
        EXPECT_EQ(agent, "Tavrix/" TAVRIX_VERSION);
}

TEST_F(UpdateTest, WithoutALengthTheProgressShowsNoPercentage) {
    // A raw signature file (64 bytes) works as well as its base64 text.
    offer("Tavrix-Setup.exe", {.bytes = installer, .with_length = false}, key.sign(installer));
    EXPECT_EQ(run_update(env()).value("ok", false), true);
    // Without a known size there is nothing to divide by, so the first line is not followed by
    // others until the start.
    EXPECT_EQ(progress, (std::vector<std::string>{"Свалям новата версия…", "Пускам инсталатора…"}));
}

TEST_F(UpdateTest, TheInstallerComesOutOfTheArchiveByItsName) {
    // The readme comes first and is larger than the minimum size, so neither position nor size can
    // pick the right entry. The installer's name carries a version and a capital extension, which
    // must still match.
    const std::string zip = make_zip(
        {{"readme.txt", random_bytes(300 * 1024, 1)}, {"Tavrix-Setup-1.6.0.EXE", installer}});
    // The signature is made over the installer and not over the archive, so it can be checked only
    // after unpacking.
    offer("Tavrix-Setup.zip", {.bytes = zip}, common::base64_encode(key.sign(installer)));
    EXPECT_EQ(run_update(env()).value("ok", false), true);
    EXPECT_NE(std::find(progress.begin(), progress.end(), "Разопаковам…"), progress.end());
    EXPECT_EQ(read_file(work / "Tavrix-Setup-update.exe"), installer);
    EXPECT_EQ(started, std::vector<std::vector<std::string>>{expected_argv()});
}

TEST_F(UpdateTest, ABadDownloadIsNeverStarted) {
    // A second, equally valid key pair, for a signature that is well formed but not made by the
    // pinned key.
    KeyPair other;
    const std::string big = random_bytes(300 * 1024, 2);
    // Closes the bracket opened in the expected messages, which carry the particular reason
    // between "(" and this text.
    const std::string generic_tail = "). Свали ръчно от https://tavrix.test — нищо не е пипнато.";
    const std::string bad_signature =
        "Подписът на инсталатора не е валиден — не го пускам. Свали обновяването ръчно от "
        "https://tavrix.test.";
    // One bad offer: what the server holds, the error expected, and in adjust an optional change
    // to the environment for faults that lie on this side and not on the server.
    struct Case {
        std::string name;
        std::string file;
        DownloadServer::File download;
        std::optional<std::string> signature;
        std::string error;
        std::function<void(UpdateEnv&)> adjust = nullptr;
    };
    // Each case spoils one thing and leaves the rest in order. The last six carry a good signature
    // over the installer, so their refusal comes from the status, the archive, the cap or the
    // host. The cap case unpacks 600 KiB against a limit of 500 KiB. In the case without a pinned
    // key a good signature must still be refused, because there is nothing to check it against.
    const std::vector<Case> cases = {
        {"unsigned", "Tavrix-Setup.exe", {.bytes = installer}, std::nullopt, bad_signature},
        {"signed by another key",
         "Tavrix-Setup.exe",
         {.bytes = installer},
         common::base64_encode(other.sign(installer)),
         bad_signature},
        {"signature of other bytes",
         "Tavrix-Setup.exe",
         {.bytes = installer},
         common::base64_encode(key.sign(big)),
         bad_signature},
        {"signature that is not one",
         "Tavrix-Setup.exe",
         {.bytes = installer},
         "не е подпис",
         bad_signature},
        {"no key pinned",
         "Tavrix-Setup.exe",
         {.bytes = installer},
         common::base64_encode(key.sign(installer)),
         bad_signature,
         [](UpdateEnv& e) { e.config.erase("update_public_key"); }},
        {"an error page",
         "Tavrix-Setup.exe",
         {.bytes = installer, .status = 503},
         common::base64_encode(key.sign(installer)),
         "Обновяването не успя (сървърът отговори 503" + generic_tail},
        {"an archive without the installer",
         "Tavrix-Setup.zip",
         {.bytes = make_zip({{"readme.txt", big}, {"setup.exe", installer}})},
         common::base64_encode(key.sign(installer)),
         "В сваления файл няма инсталатор на Tavrix."},
        {"an entry that climbs out",
         "Tavrix-Setup.zip",
         {.bytes = make_zip({{"../../Tavrix-Setup.exe", installer}})},
         common::base64_encode(key.sign(installer)),
         "Обновяването не успя (непозволено име в архива" + generic_tail},
        {"an entry in a folder",
         "Tavrix-Setup.zip",
         {.bytes = make_zip({{"bin/Tavrix-Setup.exe", installer}})},
         common::base64_encode(key.sign(installer)),
         "Обновяването не успя (непозволено име в архива" + generic_tail},
        {"an installer over the cap",
         "Tavrix-Setup.zip",
         {.bytes = make_zip({{"Tavrix-Setup.exe", installer}})},
         common::base64_encode(key.sign(installer)),
         "Обновяването не успя (твърде голям инсталатор" + generic_tail,
         [](UpdateEnv& e) { e.max_installer_bytes = 500 * 1024; }},
        {"a host that cannot install",
         "Tavrix-Setup.exe",
         {.bytes = installer},
         common::base64_encode(key.sign(installer)),
         "Обновяването не успя (инсталаторът се пуска само под Windows" + generic_tail,
         [](UpdateEnv& e) {
             // Stands for a system without an installer: the text returned here appears between
             // the brackets of the error.
             e.start = [](const std::vector<std::string>&) {
                 return std::string("инсталаторът се пуска само под Windows");
             };
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        offer(c.file, c.download, c.signature);
        // A new environment for each case keeps the change made by adjust from reaching the next
        // one.
        UpdateEnv e = env();
        if (c.adjust) c.adjust(e);
        EXPECT_EQ(run_update(e), Json({{"error", c.error}}));
        EXPECT_TRUE(started.empty());
        // The starting line is sent before the host is asked, so it does appear when the host
        // refuses. In the other cases the update has to stop before that line.
        if (c.name != "a host that cannot install") {
            EXPECT_EQ(std::find(progress.begin(), progress.end(), "Пускам инсталатора…"),
                      progress.end());
        }
        // The list belongs to the fixture and is shared by all cases, so old lines would spoil the
        // next search.
        progress.clear();
        // Takes the signature off the server again. offer does not remove an old one, and a
        // following case without a signature would otherwise find it.
        server.put("/files/" + c.file + ".sig", {.bytes = "", .status = 404});
    }
    // Nothing was written next to the working folder by the climbing entry.
    EXPECT_FALSE(fs::exists(work.parent_path().parent_path() / "Tavrix-Setup.exe"));
}

TEST_F(UpdateTest, ADownloadOf20MiBIsTooSmall) {
    // The bytes are signed correctly, so the size is the only ground for refusal.
    const std::string small = random_bytes(20 * 1024 * 1024, 3);
    offer("Tavrix-Setup.exe", {.bytes = small}, common::base64_encode(key.sign(small)));
    UpdateEnv e = env();
    // Puts the real limit back in place of the lowered one. The message gives the size in units of
    // 1024 bytes: 20 * 1024 * 1024 / 1024 = 20480.
    e.min_bytes = MIN_DOWNLOAD_BYTES;
    EXPECT_EQ(run_update(e),
              Json({{"error",
                     "Свалянето не изглежда наред (20480 КБ). Пробвай пак или свали ръчно от "
                     "https://tavrix.test."}}));
    EXPECT_TRUE(started.empty());
}

TEST_F(UpdateTest, WithoutADownloadAddressTheSitesDefaultIsUsed) {
    // The answer names a version but no download_url, which sends the update to
    // /download/Tavrix-Setup.zip under the site's address.
    server.put("/version", {.bytes = R"({"version": "1.6.0"})"});
    const std::string zip = make_zip({{"Tavrix-Setup.exe", installer}});
    server.put("/download/Tavrix-Setup.zip", {.bytes = zip});
    server.put("/download/Tavrix-Setup.zip.sig",
               {.bytes = common::base64_encode(key.sign(installer))});
    UpdateEnv e = env();
    // The default address is built from site_url, so it has to lead to the test server. The
    // signature is then sought at the same address with .sig added.
    e.config["site_url"] = server.url();
    EXPECT_EQ(run_update(e).value("ok", false), true);
    const auto requests = server.requests();
    EXPECT_NE(std::find(requests.begin(), requests.end(), "/download/Tavrix-Setup.zip"),
              requests.end());
}

TEST_F(UpdateTest, TheVersionCheckAnswersItsRecordWhateverHappens) {
    // The four keys are present in each answer, with empty texts for what is not known, so the
    // page can read them without checking first.
    const auto record = [](std::string latest, std::string url, std::string note) {
        return Json{{"current", TAVRIX_VERSION}, {"latest", latest}, {"url", url}, {"note", note}};
    };
    // TAVRIX_VERSION is a string literal, and the compiler joins it with the raw strings on either
    // side into one JSON text.
    server.put("/version", {.bytes = R"({"version": ")" TAVRIX_VERSION
                                     R"(", "download_url": "https://x.test/a.zip"})"});
    EXPECT_EQ(check_update(server.url() + "/"), record(TAVRIX_VERSION, "https://x.test/a.zip", ""));
    server.put("/version", {.bytes = R"({"version": "1.6.0"})"});
    // A missing download_url stays empty here. The default address belongs to the update itself
    // and is not reported by the check.
    EXPECT_EQ(check_update(server.url()), record("1.6.0", "", ""));
    server.put("/version", {.bytes = "<html>"});
    EXPECT_EQ(check_update(server.url()), record("", "", "Няма връзка със сървъра."));
    // The body is a good version answer, but the status 500 makes it count as no answer.
    server.put("/version", {.bytes = R"({"version": "1.6.0"})", .status = 500});
    EXPECT_EQ(check_update(server.url()), record("", "", "Няма връзка със сървъра."));
    EXPECT_EQ(check_update(testing::refused_url()), record("", "", "Няма връзка със сървъра."));
    // A server that was never set up gets a note of its own, different from one that cannot be
    // reached.
    EXPECT_EQ(check_update(""), record("", "", "Сървърът още не е настроен."));
}

TEST(UpdateSignature, RawAndPemKeysVerifyAndAnythingElseFails) {
    KeyPair key;
    KeyPair other;
    const std::string data = "installer bytes";
    const std::string sig = key.sign(data);
    EXPECT_TRUE(verify_signature(data, sig, key.public_base64()));
    // The same key in its other form: PEM text and base64 of the raw bytes must lead to the same
    // result.
    EXPECT_TRUE(verify_signature(data, sig, key.public_pem()));
    EXPECT_FALSE(verify_signature(data + "!", sig, key.public_base64()));
    EXPECT_FALSE(verify_signature(data, sig, other.public_base64()));
    // Without its first byte the signature has 63 bytes, and a wrong length must give false like
    // any other mismatch.
    EXPECT_FALSE(verify_signature(data, sig.substr(1), key.public_base64()));
    EXPECT_FALSE(verify_signature(data, sig, ""));
    // A text that is no key at all gives false as well, so the caller has a single outcome to
    // handle.
    EXPECT_FALSE(verify_signature(data, sig, "не е ключ"));
}

// The bridge: the installer through the host, then the end of the process through the host.
class InstallHost final : public app::HostServices {
  public:
    // Keeps the whole command line of each start, so a test can compare the arguments and count
    // the starts.
    std::vector<std::vector<std::string>> installers;
    int ended = 0;
    std::optional<fs::path> choose_folder(const app::DialogRequest&) override { return {}; }
    std::vector<fs::path> choose_files(const app::DialogRequest&) override { return {}; }
    app::OpenOutcome open_path(const fs::path&) override { return {}; }
    std::string show_in_folder(const fs::path&) override { return {}; }
    std::string open_uri(const std::string&) override { return {}; }
    std::string start_program(const std::vector<std::string>&) override { return {}; }
    // Returns an empty text, which reports success to the update and so allows the end of the
    // process to be asked for.
    std::string start_installer(const std::vector<std::string>& argv) override {
        installers.push_back(argv);
        return {};
    }
    // Only counts. A host that really ended the process here would take the test down with it.
    void end_for_update() override { ++ended; }
};

TEST_F(UpdateTest, TheBridgeStartsTheInstallerAndEndsOnlyAfterASuccess) {
    testing::TempHome home;
    // The working files go to the system's temporary folder: here the test's own.
    const char* old_tmp = std::getenv("TMPDIR");
    // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
    const std::string saved = old_tmp ? old_tmp : "";
    ::setenv("TMPDIR", work.c_str(), 1);
    // Puts TMPDIR back in its destructor, so that it also happens when an ASSERT leaves the test
    // early. had keeps apart a variable that was not set, which is removed again, from one that
    // was set to an empty text.
    struct Restore {
        bool had;
        std::string value;
        ~Restore() { had ? ::setenv("TMPDIR", value.c_str(), 1) : ::unsetenv("TMPDIR"); }
    } restore{old_tmp != nullptr, saved};
    ASSERT_TRUE(
        stores::update_config([&](Json& c) { c["update_public_key"] = key.public_base64(); }));
    auto host = std::make_shared<InstallHost>();
    std::vector<Json> pushes;
    app::Api api(
        host, [&](std::string_view, const Json& args) { pushes.push_back(args); },
        std::make_shared<run::HttpExtractionService>(server.url()));
    // The server has no /version yet and answers 404, so no latest version is known.
    EXPECT_EQ(api.call("check_update", Json::array()).value("latest", ""), "");

    // The bridge makes its own environment with the real size limit. 31 MiB passes it, where the
    // 20 MiB of the test above are refused.
    const std::string big = random_bytes(31 * 1024 * 1024, 4);
    offer("Tavrix-Setup.exe", {.bytes = big}, common::base64_encode(key.sign(big)));
    EXPECT_EQ(api.call("check_update", Json::array()).value("latest", ""), "1.6.0");
    const Json answer = api.call("start_update", Json::array());
    EXPECT_EQ(answer.value("ok", false), true) << answer.dump();
    ASSERT_EQ(host->installers.size(), 1u);
    // The working folder is the one TMPDIR names, so the path equals that of the tests which set
    // work_dir themselves.
    EXPECT_EQ(host->installers[0], expected_argv());
    EXPECT_EQ(host->ended, 1);
    // The progress lines reach the page as pushes with the text as the only argument, and the last
    // one is sent before the installer starts.
    EXPECT_EQ(pushes.back(), Json::array({"Пускам инсталатора…"}));

    // The same update without its signature has to fail, and both counts staying at 1 show that
    // the process is not ended after a refusal.
    server.put("/files/Tavrix-Setup.exe.sig", {.bytes = "", .status = 404});
    EXPECT_TRUE(api.call("start_update", Json::array()).contains("error"));
    EXPECT_EQ(host->installers.size(), 1u);
    EXPECT_EQ(host->ended, 1);
}

// tavrix-bridge as a whole: the installer is reported as an "open" event, then the process ends
// with code 0 without answering anything more.
TEST_F(UpdateTest, TheBridgeProcessReportsTheInstallerAndEnds) {
    testing::TempHome home;
    ASSERT_TRUE(
        stores::update_config([&](Json& c) { c["update_public_key"] = key.public_base64(); }));
    const std::string big = random_bytes(31 * 1024 * 1024, 5);
    offer("Tavrix-Setup.exe", {.bytes = big}, common::base64_encode(key.sign(big)));
    // Two requests are waiting on the input. The update ends the process, so the second must go
    // unanswered although it was already sent. The child gets its home, server and temporary
    // folder through the environment.
    const auto result = testing::run_process({(testing::build_dir() / "tavrix-bridge").string()},
                                             "{\"id\": 1, \"op\": \"start_update\", \"args\": []}\n"
                                             "{\"id\": 2, \"op\": \"get_config\", \"args\": []}\n",
                                             {{"HOME", home.path().string()},
                                              {"VTL_SERVER_URL", server.url()},
                                              {"TMPDIR", work.string()}});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::vector<Json> lines;
    for (std::size_t start = 0; start < result.out.size();) {
        // min covers a last line without a line break: find then gives npos, and the end of the
        // output is used instead.
        const std::size_t end = std::min(result.out.find('\n', start), result.out.size());
        if (end > start) lines.push_back(Json::parse(result.out.substr(start, end - start)));
        start = end + 1;
    }
    ASSERT_FALSE(lines.empty());
    // Being the last line shows that nothing was written after the event.
    EXPECT_EQ(lines.back(), Json({{"event", "open"}, {"args", expected_argv()}}));
    // Neither request gets a result, not even the update that succeeded; the event takes the place
    // of its answer.
    for (const auto& line : lines)
        EXPECT_FALSE(line.contains("result")) << line.dump();
    // The installer is still in the working folder after the process has ended, as it must be for
    // a program started from there.
    EXPECT_EQ(read_file(work / "Tavrix-Setup-update.exe"), big);
}

TEST(UpdateHosts, TheScriptedHostReportsTheInstallerAndOtherHostsRefuse) {
    std::vector<std::pair<std::string, Json>> events;
    // The event name arrives as a view and is stored as a string, so the list does not depend on
    // the caller's buffer.
    app::ScriptedHost scripted(
        [&](std::string_view event, const Json& args) { events.emplace_back(event, args); });
    EXPECT_EQ(scripted.start_installer({"/tmp/Tavrix-Setup-update.exe", "/SILENT"}), "");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "open");
    EXPECT_EQ(events[0].second, Json::array({"/tmp/Tavrix-Setup-update.exe", "/SILENT"}));

    InstallHost base;
    // The qualified name goes past the override in InstallHost and calls the base class's own
    // version, the one a host gets when it does not define start_installer.
    EXPECT_EQ(base.app::HostServices::start_installer({"x.exe"}),
              "инсталаторът се пуска само под Windows");
}

}  // namespace
}  // namespace tavrix::support
