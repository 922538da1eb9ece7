// Rows for the export tests and benchmarks: a small run that meets every edge of the accounting
// table, and random runs (names in any script, amounts of either sign) of any size.
#pragma once

#include "run/run.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrix::testing {

inline constexpr const char* EXPORT_CLIENT = "123456789";

// A purchase by the client (EXPORT_CLIENT) from a supplier.
invoice::InvoiceFields export_purchase(std::string supplier, std::string eik, std::string date,
                                       std::string number, std::optional<double> total,
                                       std::optional<double> vat, std::string doc_type = "invoice");
run::FileResult export_result(std::string name, invoice::InvoiceFields fields,
                              bool duplicate = false);

// Sixteen documents: a credit note, VAT absent and zero, rates 14 and 12, no total, sales to
// "BG 201 234 567" and to a German buyer, remembered accounts, a duplicate, a pro-forma, ";" and
// quotes in a name, a name outside Windows-1251, no date, a negative debit note, 0000012345.
std::vector<run::FileResult> export_sample_run();

// `count` random documents from `seed`: purchases, sales and undecided ones of every type, with
// names in Cyrillic, Latin with accents, Greek, CJK and emoji (of `name_chars` characters at
// least), amounts and VAT of either sign or absent, some duplicates and pro-formas.
std::vector<run::FileResult> export_random_run(std::size_t count, std::uint32_t seed,
                                               std::size_t name_chars = 8);

}  // namespace tavrix::testing
