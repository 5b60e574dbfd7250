// The connector-pin table, built once from the layout of each board's connectors: which pins
// carry the inputs, their grounds and the outputs. The rows of one model follow each other in
// channel order; a differential pair n uses the single-ended pins of channels 2n and 2n+1.
#include "ConnectorPins.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// How a block names its pins.
enum class Pins {
    Halves,      // connector halves A and B: "A44", "B23"
    Numbers,     // pin numbers: "21"
    Connectors,  // two connectors: "CNA 4", "CNB 56"
    Terminals,   // terminal names: "AI00", "AGND", "AO00"
};

struct Block {
    const char* model;
    int rows;
    int singleEnded;   // channels 0 to n-1 have the signal; 0: none
    int differential;
    int outputs;
    Pins pins;
};

constexpr Block kBlocks[] = {
    {"BRD-113", 32, 32, 16, 2, Pins::Halves},     {"BRD-114", 32, 32, 16, 2, Pins::Halves},
    {"BRD-149", 32, 32, 16, 2, Pins::Halves},     {"BRD-150", 32, 32, 16, 2, Pins::Halves},
    {"BRD-116", 8, 8, 0, 2, Pins::Numbers},       {"BRD-147", 8, 8, 0, 2, Pins::Numbers},
    {"BRD-117", 8, 8, 0, 2, Pins::Numbers},       {"BRD-148", 8, 8, 0, 2, Pins::Numbers},
    {"BRD-115", 8, 8, 0, 2, Pins::Numbers},       {"BRD-106", 16, 16, 0, 0, Pins::Numbers},
    {"BRD-130", 16, 16, 0, 0, Pins::Numbers},     {"BRD-111", 64, 64, 32, 0, Pins::Connectors},
    {"BRD-132", 64, 64, 32, 0, Pins::Connectors}, {"BRD-133", 64, 64, 32, 0, Pins::Connectors},
    {"BRD-118", 16, 16, 0, 0, Pins::Numbers},     {"BRD-139", 16, 16, 0, 2, Pins::Numbers},
    {"BRD-140", 16, 16, 0, 2, Pins::Numbers},     {"BRD-122", 16, 16, 0, 0, Pins::Numbers},
    {"BRD-123", 16, 16, 0, 0, Pins::Numbers},     {"BRD-162", 16, 0, 0, 16, Pins::Numbers},
    {"BRD-164", 8, 0, 0, 8, Pins::Numbers},       {"BRD-163", 4, 0, 0, 4, Pins::Numbers},
    {"BRD-155", 4, 0, 0, 4, Pins::Numbers},       {"BRD-165", 4, 0, 0, 4, Pins::Numbers},
    {"BRD-157", 4, 0, 0, 4, Pins::Numbers},       {"BRD-141", 16, 16, 8, 2, Pins::Terminals},
    // An eight-channel terminal board under the same model text: the lookup finds the rows
    // above first, so these are never used; kept as the table has always had them.
    {"BRD-141", 8, 8, 4, 2, Pins::Terminals},     {"BRD-161", 16, 0, 0, 16, Pins::Numbers},
    {"BRD-160", 8, 0, 0, 8, Pins::Numbers},
};

std::string Format(const char* format, int value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The pin of single-ended input `ch`.
std::string InputPin(Pins pins, int ch) {
    switch (pins) {
    case Pins::Halves: return ch < 16 ? Format("A%d", ch < 10 ? 44 - ch : 43 - ch) : Format("B%d", 54 - ch);
    case Pins::Numbers: return Format("%d", 21 + ch);
    case Pins::Connectors: return ch < 32 ? Format("CNA %d", 4 + ch) : Format("CNB %d", ch - 32 + 25);
    case Pins::Terminals: return Format("AI%02d", ch);
    }
    return "";
}

std::string InputGroundPin(Pins pins, int ch) {
    switch (pins) {
    case Pins::Halves: return ch < 16 ? "A34" : "B22";
    case Pins::Numbers: return "16";
    case Pins::Connectors: return ch < 32 ? "CNA 40" : "CNB 60";
    case Pins::Terminals: return "AGND";
    }
    return "";
}

// The pin of output `ch` on a board with `inputs` inputs.
std::string OutputPin(Pins pins, int ch, int inputs) {
    switch (pins) {
    case Pins::Halves: return Format("A%d", 48 - 2 * ch);
    case Pins::Numbers: return inputs > 0 ? Format("%d", 21 + inputs + 2 + ch) : Format("%d", 25 + ch);
    case Pins::Connectors: return Format("CNA %d", 2 + ch);
    case Pins::Terminals: return Format("AO%02d", ch);
    }
    return "";
}

std::string OutputGroundPin(Pins pins, int inputs) {
    switch (pins) {
    case Pins::Halves: return "A47";
    case Pins::Numbers: return inputs > 0 ? Format("%d", 21 + inputs + 1) : "22";
    case Pins::Connectors: return "CNA 1";
    case Pins::Terminals: return "AGND";
    }
    return "";
}

void Put(char (&field)[64], const std::string& signal, const std::string& pin) {
    std::snprintf(field, sizeof field, "%s -- %s", signal.c_str(), pin.c_str());
}

void None(char (&field)[64]) { std::snprintf(field, sizeof field, "none"); }

std::vector<ConnectorPinRow> Build() {
    std::vector<ConnectorPinRow> table;
    bool firstTerminalRow = true;
    for (const Block& b : kBlocks) {
        for (int ch = 0; ch < b.rows; ++ch) {
            ConnectorPinRow row{};
            std::snprintf(row.szModel, sizeof row.szModel, "%s", b.model);
            row.nChannel = static_cast<short>(ch);
            const std::string number = Format("%02d", ch);
            if (ch < b.singleEnded) {
                Put(row.szAiSePlus, "Analog Input " + number, InputPin(b.pins, ch));
                Put(row.szAiSeGnd, "Analog Ground(for AI)", InputGroundPin(b.pins, ch));
            } else {
                None(row.szAiSePlus);
                None(row.szAiSeGnd);
            }
            if (ch < b.differential) {
                // The terminal board's first row names its pair without a blank, as printed on it.
                const bool joined = b.pins == Pins::Terminals && ch == 0 && firstTerminalRow;
                const std::string signal = (joined ? "Analog Input" : "Analog Input ") + number;
                Put(row.szAiDiffPlus, signal + "[+]", InputPin(b.pins, 2 * ch));
                Put(row.szAiDiffMinus, signal + "[-]", InputPin(b.pins, 2 * ch + 1));
                Put(row.szAiDiffGnd, "Analog Ground(for AI)", InputGroundPin(b.pins, 2 * ch));
            } else {
                None(row.szAiDiffPlus);
                None(row.szAiDiffMinus);
                None(row.szAiDiffGnd);
            }
            if (ch < b.outputs) {
                Put(row.szAoPlus, "Analog Output " + number, OutputPin(b.pins, ch, b.singleEnded));
                Put(row.szAoGnd, "Analog Ground(for AO)", OutputGroundPin(b.pins, b.singleEnded));
            } else {
                None(row.szAoPlus);
                None(row.szAoGnd);
            }
            table.push_back(row);
        }
        if (b.pins == Pins::Terminals) firstTerminalRow = false;
    }
    ConnectorPinRow end{};
    std::snprintf(end.szModel, sizeof end.szModel, "END");
    table.push_back(end);
    return table;
}

}  // namespace

const ConnectorPinRow* ConnectorPinTable() {
    static const std::vector<ConnectorPinRow> table = Build();
    return table.data();
}
