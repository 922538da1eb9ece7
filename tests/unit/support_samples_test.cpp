// The sample documents: twelve one-page PDF files whose text layer the reader takes back line by
// line at the places the layout gives, written into a folder of their own so that nothing of the
// user's is replaced; and the bridge operation that asks for the folder.
#include "app/api.h"
#include "run/pdf_private.h"
#include "support/support.h"
#include "testkit/temp_home.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tavrix::support {
namespace {

using testing::make_temp_dir;
using testing::read_file;
using testing::write_file;

class SamplesTest : public ::testing::Test {
  protected:
    fs::path dir = make_temp_dir("tavrix-samples-");
    ~SamplesTest() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

TEST_F(SamplesTest, TwelvePagesReadBackLineByLineAtTheirPlaces) {
    EXPECT_EQ(make_samples(dir), 12);
    for (const auto& sample : SAMPLES) {
        SCOPED_TRACE(std::string(sample.file));
        const fs::path file = dir / fs::path(sample.file);
        const auto expected = sample_lines(sample);
        ASSERT_EQ(expected.size(), 8u);
        // The text layer holds the eight lines in order, Cyrillic included.
        std::vector<std::string> want;
        for (const auto& line : expected)
            want.push_back(line.text);
        EXPECT_EQ(lines_of(run::_pdf_text(file)), want);

        const auto doc = run::PdfDocument::open(file);
        ASSERT_EQ(doc.page_count(), 1);
        const auto size = doc.page_size(0);
        EXPECT_NEAR(size.width, 595.3, 0.5);
        EXPECT_NEAR(size.height, 841.9, 0.5);
        // Each line starts at x 70; lines with their first words found by text, 28 points apart
        // from the second line on, the title 50 points above the first of them.
        const auto words = doc.page_words(0);
        std::vector<double> bottoms;
        for (const auto& line : expected) {
            const std::string first = line.text.substr(0, line.text.find(' '));
            const auto it = std::find_if(words.begin(), words.end(), [&](const run::PdfWord& w) {
                return w.text == first && std::abs(w.x0 - 70) < 0.5 &&
                       (bottoms.empty() || w.bottom > bottoms.back() + 1);
            });
            ASSERT_NE(it, words.end()) << line.text;
            bottoms.push_back(it->bottom);
        }
        for (std::size_t i = 2; i < bottoms.size(); ++i)
            EXPECT_NEAR(bottoms[i] - bottoms[i - 1], 28, 0.1) << expected[i].text;
        // The title is larger: its box bottom lies lower under its baseline than a 12 pt line's.
        EXPECT_GT(bottoms[1] - bottoms[0], 45);
        EXPECT_LT(bottoms[1] - bottoms[0], 52);
    }
}

TEST_F(SamplesTest, WithoutTheFontFilesTheSamplesAreStillWritten) {
    const std::array<std::string_view, 1> none = {"/no/such/font.ttf"};
    EXPECT_EQ(make_samples(dir, none), 12);
    for (const auto& sample : SAMPLES) {
        const auto text = run::_pdf_text(dir / fs::path(sample.file));
        EXPECT_NE(text.find("INVOICE"), std::string::npos) << sample.file;
        EXPECT_NE(text.find(std::string(sample.date)), std::string::npos) << sample.file;
    }
}

TEST_F(SamplesTest, WritingAgainReplacesTheSamplesAndLeavesOtherFiles) {
    write_file(dir / "notes.txt", "mine");
    make_samples(dir);
    write_file(dir / "scan_0032.pdf", "stale");
    make_samples(dir);
    EXPECT_EQ(read_file(dir / "notes.txt"), "mine");
    EXPECT_TRUE(read_file(dir / "scan_0032.pdf").starts_with("%PDF"));
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_NE(entry.path().extension(), ".tmp");
}

// Where the samples go inside the folder the user chose.
TEST_F(SamplesTest, SamplesGetAFolderOfTheirOwnAndNeverAUsersFile) {
    const fs::path first = dir / "Tavrix примерни";
    const fs::path second = dir / "Tavrix примерни 2";
    EXPECT_EQ(samples_folder_for(dir), first) << "a fresh folder";

    fs::create_directories(first / "_sorted");
    write_file(first / "IMG_4471.pdf", "old sample");
    EXPECT_EQ(samples_folder_for(dir), first) << "samples and the run's output only";
    EXPECT_EQ(samples_folder_for(first), first) << "the samples folder chosen itself";

    write_file(first / "invoice.pdf", "the user's");
    EXPECT_EQ(samples_folder_for(dir), second) << "a file of the user's inside";
    EXPECT_EQ(samples_folder_for(first), first / "Tavrix примерни");

    write_file(second, "a file, not a folder");
    EXPECT_EQ(samples_folder_for(dir), dir / "Tavrix примерни 3");
}

TEST_F(SamplesTest, ADocumentOfTheSameNameInTheChosenFolderStaysUntouched) {
    write_file(dir / "scan_0032.pdf", "a real scan");
    write_file(dir / "Tavrix примерни", "the user's file of that name");
    const SamplesOutcome outcome = make_samples_in(dir);
    ASSERT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.folder, dir / "Tavrix примерни 2");
    EXPECT_EQ(read_file(dir / "scan_0032.pdf"), "a real scan");
    EXPECT_EQ(read_file(dir / "Tavrix примерни"), "the user's file of that name");
    for (const auto& sample : SAMPLES)
        EXPECT_TRUE(fs::is_regular_file(outcome.folder / fs::path(sample.file))) << sample.file;
}

TEST_F(SamplesTest, AFolderThatCannotBeWrittenIsAnError) {
    const SamplesOutcome missing = make_samples_in(dir / "gone");
    EXPECT_TRUE(missing.folder.empty());
    EXPECT_TRUE(missing.error.starts_with("Папката не съществува:")) << missing.error;

    // Nothing can be created under /proc, not even by root.
    const SamplesOutcome refused = make_samples_in("/proc/self");
    EXPECT_TRUE(refused.folder.empty());
    EXPECT_TRUE(refused.error.starts_with("Примерните фактури не можаха да се създадат в:"))
        << refused.error;
}

// The bridge operation with a host whose folder dialog answers what the test says.
class FolderHost final : public app::HostServices {
  public:
    std::optional<fs::path> answer;
    std::optional<fs::path> choose_folder(const app::DialogRequest&) override { return answer; }
    std::vector<fs::path> choose_files(const app::DialogRequest&) override { return {}; }
    app::OpenOutcome open_path(const fs::path&) override { return {.ok = true}; }
    std::string show_in_folder(const fs::path&) override { return {}; }
    std::string open_uri(const std::string&) override { return {}; }
    std::string start_program(const std::vector<std::string>&) override { return {}; }
};

TEST_F(SamplesTest, BridgeAnswersTheSamplesFolderAndMakesItCurrent) {
    testing::TempHome home;
    auto host = std::make_shared<FolderHost>();
    app::Api api(host, {});

    EXPECT_EQ(api.call("make_samples_folder", Json::array()), Json("")) << "cancelled";
    EXPECT_EQ(api.folder(), "");

    host->answer = dir;
    const Json answer = api.call("make_samples_folder", Json::array());
    EXPECT_EQ(answer, Json((dir / "Tavrix примерни").string()));
    EXPECT_EQ(api.folder(), (dir / "Tavrix примерни").string());

    host->answer = fs::path("/proc/self");
    const Json failed = api.call("make_samples_folder", Json::array());
    ASSERT_TRUE(failed.is_object());
    EXPECT_TRUE(failed.value("error", "").starts_with("Примерните фактури не можаха"));
    EXPECT_EQ(api.folder(), (dir / "Tavrix примерни").string()) << "the folder stays";
}

}  // namespace
}  // namespace tavrix::support
