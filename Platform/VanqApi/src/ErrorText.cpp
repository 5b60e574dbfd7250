// Texts of the result codes: the drivers' API statuses, the device error states and the
// library's own. Codes without a text of their own get their family's text with the number.
#include "VanqApi/Vanq.h"

#include "HostRoad.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Text {
    LONG code;
    const char* text;
};

constexpr Text kTexts[] = {
    {0, "Normal completion"},
    {1, "The device could not get its resources"},
    {2, "The device could not get its interrupt"},
    {3, "The device could not write its registry settings"},
    {4, "The device could not read its configuration"},
    {7, "The device was powered down; open it again"},
    {20000, "Not enough memory"},
    {20001, "This operation is not supported by the device"},
    {20002, "The unit is busy"},
    {20003, "The process is not allowed to use the device"},
    {20100, "Too many processes use the device"},
    {20101, "The bus-master transfer could not be prepared"},
    {20160, "The device could not be reset"},
    {20161, "The device could not be reset"},
    {20162, "The device could not be reset"},
    {20340, "The control filter could not be set"},
    {20341, "The control filter could not be set"},
    {20350, "The control filter could not be read"},
    {20440, "The device revision could not be read"},
    {21020, "The channel count was limited to the device's maximum"},
    {21040, "The channel is out of range"},
    {21041, "The range is not supported by the device"},
    {21043, "The input range does not match the range switch of the board"},
    {21420, "The channel is out of range"},
    {21421, "The conversion timed out"},
    {21441, "The channel count was limited to the device's maximum"},
    {21580, "Fewer samples than requested were available"},
    {21584, "No samples were available"},
    {23000, "The channel is out of range"},
    {23002, "The output value is out of range"},
    {23003, "The output value is out of range"},
    {23060, "The channel count was limited to the device's maximum"},
    {RYN_ERR_NOT_SERVED, "The device does not answer this operation"},
    {RYN_ERR_IO, "The request could not reach the device"},
    {RYN_ERR_INVALID_ID, "The device Id is not open"},
    {RYN_ERR_NO_DEVICE, "No such device"},
    {RYN_ERR_ARGUMENT, "An argument is missing or out of range"},
    {RYN_ERR_TOO_MANY_IDS, "Too many devices are open"},
    {RYN_ERR_NO_HOST, "The devices could not be started"},
    {RYN_ERR_UNKNOWN_MODEL, "Unknown device model"},
    {RYN_ERR_NO_INFO, "No such device information"},
    {RYN_ERR_WAIT, "The event wait could not be held"},
};

struct Family {
    LONG first, last;
    const char* text;
};

constexpr Family kFamilies[] = {
    {20000, 20999, "Device error"},
    {21000, 22599, "Analog input error"},
    {23000, 23899, "Analog output error"},
    {24000, 24099, "Digital input/output error"},
    {25000, 25999, "Counter error"},
    {26000, 26999, "Timer error"},
    {27000, 27010, "Event controller error"},
    {28000, 28032, "Counter module error"},
};

}  // namespace

extern "C" VANQ_API LONG RynGetErrorString(LONG Code, LPSTR Text)
{
    if (Text == nullptr) return RYN_ERR_ARGUMENT;
    if (Code == RYN_ERR_HOST_GONE) {
        // Names the socket the program was told to use, so the user sees which host to start.
        // With the reason of the last try, when one is known (a refusal, a host not trusted).
        const char* socket = std::getenv("VANQ_HOST");
        const std::string why = vanq::HostProblem();
        std::snprintf(Text, 256, "No device host answers at %.110s (VANQ_HOST)%s%.110s; no device is available",
                      socket != nullptr ? socket : "", why.empty() ? "" : ": ", why.c_str());
        return 0;
    }
    for (const auto& t : kTexts) {
        if (t.code == Code) {
            std::snprintf(Text, 256, "%s", t.text);
            return 0;
        }
    }
    for (const auto& f : kFamilies) {
        if (Code >= f.first && Code <= f.last) {
            std::snprintf(Text, 256, "%s (%ld)", f.text, static_cast<long>(Code));
            return 0;
        }
    }
    std::snprintf(Text, 256, "Unknown error (%ld)", static_cast<long>(Code));
    return 0;
}
