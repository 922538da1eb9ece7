// The run report: a one-sheet workbook `report.xlsx` that lists what a run did with each
// document (old and new name, target folder, main fields, confidence, status), colours the rows
// that need attention and ends with a total line. Nothing reads it back; it is the user's record.
#pragma once

#include "run/folder_run.h"

#include <filesystem>
#include <string>

namespace tavrix::run {

inline constexpr std::string_view REPORT_FILE = "report.xlsx";

struct ReportWritten {
    std::filesystem::path path;
    std::string error;  // empty when written; else an English reason for the log
};

// Writes the workbook to `path`, creating missing parent folders and replacing an earlier file
// only once the new one is complete. A failure leaves any earlier report in place and is
// answered in `error`; it never throws.
ReportWritten write_report(const RunReport& report, const std::filesystem::path& path);

// The status column's text of one result: its state, then " — " and the note when there is one.
std::string _report_status(const FileResult& r);

}  // namespace tavrix::run
