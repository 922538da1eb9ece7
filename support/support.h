// Support services: sample documents for a first try, the assistant chat, remote help, the check
// of the PDF components and the self-update.
//
// Each service is a free function that answers the bridge's record and never throws, except
// `make_samples`, whose failure the caller turns into a message. Network calls go to the
// extraction service's base address; when none is set the chat goes to the built-in engine and
// the update check reports that no server is set up. Working files of an update live in the
// system's temporary folder; nothing here writes into the home folder.
#pragma once

#include "common/json.h"
#include "run/run.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::support {

using common::Json;
namespace fs = std::filesystem;

// ---- Sample documents ---------------------------------------------------------------------

// One sample document of the made-up client company.
struct Sample {
    std::string_view file;
    std::string_view issuer, issuer_eik;
    std::string_view recipient, recipient_eik;
    std::string_view date;
    std::string_view number_line, total_line, vat_line;
    std::string_view payment;
};

inline constexpr std::string_view SAMPLE_CLIENT = "Демо Дизайн ЕООД";
inline constexpr std::string_view SAMPLE_CLIENT_EIK = "900000001";

// Nine documents the client received, then three it issued.
inline constexpr std::array<Sample, 12> SAMPLES = {{
    {"scan_0032.pdf", "Орбита Принт ЕООД", "900000110", SAMPLE_CLIENT, SAMPLE_CLIENT_EIK,
     "2026-03-02", "Фактура № 0000012345", "Сума за плащане: 1250.00", "ДДС 20%: 208.33",
     "по банка"},
    {"IMG_4471.pdf", "Каскада Офис ООД", "900000120", SAMPLE_CLIENT, SAMPLE_CLIENT_EIK,
     "2026-03-03", "Фактура № 0000098765", "Обща сума: 3499.90", "ДДС 20%: 583.32", "с карта"},
    {"bon_0041.pdf", "Севтополис Трейд ЕООД", "900000130", SAMPLE_CLIENT, SAMPLE_CLIENT_EIK,
     "2026-03-05", "Касова бележка № 0000000418", "Обща сума: 84.50", "ДДС 20%: 14.08", "в брой"},
    {"scan_0033.pdf", "Мирта Логистик ЕООД", "900000140", SAMPLE_CLIENT, SAMPLE_CLIENT_EIK,
     "2026-03-06", "Фактура № 0000004417", "Сума за плащане: 396.00", "ДДС 20%: 66.00", "по банка"},
    {"IMG_4488.pdf", "Аквилон Сервиз ЕООД", "900000150", SAMPLE_CLIENT, SAMPLE_CLIENT_EIK,
     "2026-03-09", "Фактура № 0000000902", "Обща сума: 240.00", "ДДС 20%: 40.00",
     "в брой и с карта"},
    {"scan_0034.pdf", "Тримонт Материали ООД", "900000160", SAMPLE_CLIENT, SAMPLE_CLIENT_EIK,
     "2026-03-12", "Фактура № 0000015580", "Сума за плащане: 1884.00", "ДДС 20%: 314.00",
     "по банка"},
    {"faktura_gorivo.pdf", "Веланд Ойл ЕООД", "900000170", SAMPLE_CLIENT, SAMPLE_CLIENT_EIK,
     "2026-03-16", "Фактура № 5100006088", "Обща сума: 133.01", "ДДС 20%: 22.17", "с карта"},
    {"scan_0035.pdf", "Лазурит Медия ЕООД", "900000180", SAMPLE_CLIENT, SAMPLE_CLIENT_EIK,
     "2026-03-18", "Фактура № 0000000733", "Сума за плащане: 720.00", "ДДС 20%: 120.00",
     "по банка"},
    {"KI_0002.pdf", "Каскада Офис ООД", "900000120", SAMPLE_CLIENT, SAMPLE_CLIENT_EIK, "2026-03-20",
     "КРЕДИТНО ИЗВЕСТИЕ № 0000000055 към фактура 0000098765", "Обща сума: 66.26", "ДДС 20%: 11.04",
     "по банка"},
    {"faktura_izh_101.pdf", SAMPLE_CLIENT, SAMPLE_CLIENT_EIK, "Астрея Дизайн ООД", "900000210",
     "2026-03-21", "Фактура № 0000000101", "Сума за плащане: 4800.00", "ДДС 20%: 800.00",
     "по банка"},
    {"faktura_izh_102.pdf", SAMPLE_CLIENT, SAMPLE_CLIENT_EIK, "Виа Нова Билд ЕООД", "900000220",
     "2026-03-24", "Фактура № 0000000102", "Сума за плащане: 1200.00", "ДДС 20%: 200.00", "в брой"},
    {"DI_0001.pdf", SAMPLE_CLIENT, SAMPLE_CLIENT_EIK, "Пентаграм Софт ООД", "900000230",
     "2026-03-26", "ДЕБИТНО ИЗВЕСТИЕ № 0000000056 към фактура 0000000101", "Обща сума: 240.00",
     "ДДС 20%: 40.00", "по банка"},
}};

// TrueType fonts tried in order for the samples; the first that opens is embedded.
inline constexpr std::array<std::string_view, 2> SAMPLE_FONTS = {
    "C:\\Windows\\Fonts\\arial.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"};

// The folder that receives the samples inside the folder the user chose; " 2", " 3"… are
// appended when a folder of that name already holds files of the user's.
inline constexpr std::string_view SAMPLES_FOLDER_NAME = run::SAMPLES_DIR;

// One line of text on a sample page: position of its baseline in PDF points from the lower-left
// corner of the page, and its size.
struct SampleLine {
    double x = 0, y = 0, size = 12;
    std::string text;
};

// The eight lines of a sample, from the top.
std::vector<SampleLine> sample_lines(const Sample& sample);

// Writes one sample page to `path` (directly, no temporary sibling). Throws std::runtime_error.
void write_sample_pdf(const fs::path& path, const Sample& sample,
                      std::span<const std::string_view> fonts = SAMPLE_FONTS);

// Writes the twelve samples into `folder` (created with its parents when missing), each through a
// temporary sibling renamed over an older file of the same name, and answers 12. The first font
// of `fonts` that loads is embedded; with none, the system's sans-serif font is used. Throws
// std::runtime_error (or std::filesystem::filesystem_error) when a file cannot be written.
int make_samples(const fs::path& folder, std::span<const std::string_view> fonts = SAMPLE_FONTS);

// The folder inside `chosen` for the samples: `chosen` itself when it is already a samples
// folder; else the first of "Tavrix примерни", "Tavrix примерни 2"… that is missing or holds
// nothing but sample files and the run's output. Never a folder that holds a file of the user's.
// std::nullopt when no such name is free.
std::optional<fs::path> samples_folder_for(const fs::path& chosen);

// `make_samples_folder` after the dialog: the samples folder with its twelve files, or a
// Bulgarian message in `error` (nothing of the user's is touched either way).
struct SamplesOutcome {
    fs::path folder;
    std::string error;
};
SamplesOutcome make_samples_in(const fs::path& chosen);

// ---- Assistant chat -------------------------------------------------------------------------

inline constexpr std::string_view MSG_NO_SERVER = "Няма връзка със сървъра.";
inline constexpr std::string_view MSG_ASSISTANT_PROBLEM = "Проблем с помощника.";
inline constexpr double CHAT_TIMEOUT_S = 45;

// The history as the page sent it: JSON text is parsed, a list is taken as it is, anything else
// (text that does not parse, a record) gives an empty list.
Json chat_history(const Json& history);

// POSTs {"messages": history} to `base_url` + "/chat" and answers the service's JSON object
// unchanged, or {"error": …}: the `detail` of an error answer, "Проблем с помощника." for an error
// answer without one, "Няма връзка със сървъра." for no base address, no answer, a time-out or an
// answer that is not a JSON object. Never throws.
Json chat(std::string_view base_url, const Json& history, double timeout_s = CHAT_TIMEOUT_S);
// The same through an extraction service object (the built-in engine).
Json chat_with(run::ExtractionService& service, const Json& history);

// ---- Remote help, environment, settings -----------------------------------------------------

// Settings read by the support services (absent keys take these defaults).
inline constexpr std::string_view KEY_SITE_URL = "site_url";
inline constexpr std::string_view DEFAULT_SITE_URL = "https://tavrix.bg";
inline constexpr std::string_view KEY_QUICKASSIST_STORE = "quickassist_store_url";
inline constexpr std::string_view DEFAULT_QUICKASSIST_STORE =
    "https://apps.microsoft.com/detail/9P7BP5VNWKX5";
inline constexpr std::string_view KEY_SUPPORT_EMAIL = "support_email";
inline constexpr std::string_view DEFAULT_SUPPORT_EMAIL = "support@tavrix.bg";
// The public key that signs installers: Ed25519, 32 raw bytes in base64 or a PEM public key.
inline constexpr std::string_view KEY_UPDATE_PUBLIC_KEY = "update_public_key";

// The web site's address from the settings record, without trailing "/".
std::string site_url(const Json& config);

// What the page shows of the support settings: {"email", "site", "store"} (the support e-mail
// address, the web site for manual downloads, the remote-help tool's store page).
Json support_contacts(const Json& config);

// `live_help` where Quick Assist does not exist (every system but Windows): {"ok": false,
// "store": the Store address of the settings}.
Json live_help_unavailable(const Json& config);

// Tries the PDF text reader and the page renderer on a sample page written to the temporary
// folder: {"pdf_reader", "pdf_renderer", "pdf_ok", "pdf_library"}. Both are linked into every
// build, so when no probe can be written they count as present. Never throws.
Json env_check();

// ---- Updates --------------------------------------------------------------------------------

inline constexpr std::string_view MSG_NOT_SET_UP = "Сървърът още не е настроен.";
inline constexpr double VERSION_TIMEOUT_S = 6;
inline constexpr double DOWNLOAD_TIMEOUT_S = 60;
inline constexpr std::size_t DOWNLOAD_CHUNK = 262144;
inline constexpr std::uint64_t MIN_DOWNLOAD_BYTES = 31457280;  // 30 MiB
// An installer unpacked from the archive may be no larger than this.
inline constexpr std::uint64_t MAX_INSTALLER_BYTES = 1024ull * 1024 * 1024;
inline constexpr std::string_view DOWNLOAD_FILE = "tavrix-update.bin";
inline constexpr std::string_view INSTALLER_FILE = "Tavrix-Setup-update.exe";
inline constexpr std::string_view SIGNATURE_SUFFIX = ".sig";
inline constexpr std::array<std::string_view, 4> INSTALLER_ARGS = {"/SP-", "/SILENT", "/NORESTART",
                                                                   "/FORCECLOSEAPPLICATIONS"};

// `check_update`: {"current", "latest", "url", "note"}. Never throws.
Json check_update(std::string_view base_url, double timeout_s = VERSION_TIMEOUT_S);

// What `start_update` needs from its surroundings.
struct UpdateEnv {
    std::string base_url;  // the service's base address
    Json config;           // the settings record
    fs::path work_dir;     // the temporary folder for the working files
    std::uint64_t min_bytes = MIN_DOWNLOAD_BYTES;
    std::uint64_t max_installer_bytes = MAX_INSTALLER_BYTES;
    double timeout_s = DOWNLOAD_TIMEOUT_S;
    double settle_s = 1.5;  // waited after the installer started, before the process ends
    std::function<void(std::string_view)> progress;  // a progress line for the page
    // Starts the verified installer with its arguments; the error text, empty on success.
    std::function<std::string(const std::vector<std::string>& argv)> start;
};

// `start_update` up to the end of the process: downloads, unpacks, verifies the detached
// signature ("<download address>.sig", Ed25519 over the installer's bytes) with the pinned key
// and starts the installer. Answers {"ok": true, "installer": path} when it was started (the
// caller then ends the process) or {"error": …}; an installer that fails the check is never
// started. Never throws.
Json run_update(const UpdateEnv& env);

// Verifies a detached Ed25519 signature of `data` with `public_key` (base64 of the 32 raw bytes,
// or PEM). False for any malformed key or signature.
bool verify_signature(std::string_view data, std::string_view signature,
                      std::string_view public_key);

}  // namespace tavrix::support
