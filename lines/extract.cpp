// Reading lines from a PDF file's tables and text.

#include "lines/lines.h"

namespace tavrix::lines {

Json line_json(const Line& line) {
    Json out = Json::object();
    out["n"] = line.n;
    out["kod"] = line.kod;
    out["ime"] = line.ime;
    out["mqrka"] = line.mqrka;
    out["kolichestvo"] = line.kolichestvo ? Json(*line.kolichestvo) : Json();
    out["cena"] = line.cena ? Json(*line.cena) : Json();
    out["stoinost"] = line.stoinost;
    out["ok"] = line.ok ? Json(*line.ok) : Json();
    return out;
}

}  // namespace tavrix::lines
