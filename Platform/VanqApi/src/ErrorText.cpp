// Texts of the result codes: the drivers' API statuses, the device error states and the
// library's own, in English and Japanese. The language is the user's interface language, as the
// programs choose their own texts, so a Japanese window shows the library's reasons in Japanese.
// Codes without a text of their own get their family's text with the number.
#include "Library.h"

#include "VanqApi/Vanq.h"

#include "HostRoad.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

struct Text {
    LONG code;
    const char* english;
    const char* japanese;
};

constexpr Text kTexts[] = {
    {0, "Normal completion", "正常終了"},
    {1, "The device could not get its resources", "デバイスがリソースを取得できませんでした"},
    {2, "The device could not get its interrupt", "デバイスが割り込みを取得できませんでした"},
    {3, "The device could not write its registry settings", "デバイスがレジストリ設定を書き込めませんでした"},
    {4, "The device could not read its configuration", "デバイスが構成情報を読み取れませんでした"},
    {7, "The device was powered down; open it again", "デバイスの電源が切れました。もう一度開いてください"},
    {20000, "Not enough memory", "メモリが不足しています"},
    {20001, "This operation is not supported by the device", "この操作はデバイスでサポートされていません"},
    {20002, "The unit is busy", "ユニットが動作中です"},
    {20003, "The process is not allowed to use the device", "このプロセスはデバイスを使用できません"},
    {20100, "Too many processes use the device", "デバイスを使用しているプロセスが多すぎます"},
    {20101, "The bus-master transfer could not be prepared", "バスマスタ転送を準備できませんでした"},
    {20160, "The device could not be reset", "デバイスをリセットできませんでした"},
    {20161, "The device could not be reset", "デバイスをリセットできませんでした"},
    {20162, "The device could not be reset", "デバイスをリセットできませんでした"},
    {20340, "The control filter could not be set", "制御フィルタを設定できませんでした"},
    {20341, "The control filter could not be set", "制御フィルタを設定できませんでした"},
    {20350, "The control filter could not be read", "制御フィルタを読み取れませんでした"},
    {20440, "The device revision could not be read", "デバイスのリビジョンを読み取れませんでした"},
    {21020, "The channel count was limited to the device's maximum", "チャネル数をデバイスの最大数に制限しました"},
    {21040, "The channel is out of range", "チャネルが範囲外です"},
    {21041, "The range is not supported by the device", "このレンジはデバイスでサポートされていません"},
    {21043, "The input range does not match the range switch of the board", "入力レンジがボードのレンジスイッチと一致しません"},
    {21420, "The channel is out of range", "チャネルが範囲外です"},
    {21421, "The conversion timed out", "変換がタイムアウトしました"},
    {21441, "The channel count was limited to the device's maximum", "チャネル数をデバイスの最大数に制限しました"},
    {21580, "Fewer samples than requested were available", "要求より少ないサンプルしかありませんでした"},
    {21584, "No samples were available", "サンプルがありませんでした"},
    {23000, "The channel is out of range", "チャネルが範囲外です"},
    {23002, "The output value is out of range", "出力値が範囲外です"},
    {23003, "The output value is out of range", "出力値が範囲外です"},
    {23060, "The channel count was limited to the device's maximum", "チャネル数をデバイスの最大数に制限しました"},
    {RYN_ERR_NOT_SERVED, "The device does not answer this operation", "デバイスはこの操作に応答しません"},
    {RYN_ERR_IO, "The request could not reach the device", "要求がデバイスに届きませんでした"},
    {RYN_ERR_INVALID_ID, "The device Id is not open", "デバイスのIdが開かれていません"},
    {RYN_ERR_NO_DEVICE, "No such device", "該当するデバイスがありません"},
    {RYN_ERR_ARGUMENT, "An argument is missing or out of range", "引数が指定されていないか範囲外です"},
    {RYN_ERR_TOO_MANY_IDS, "Too many devices are open", "開いているデバイスが多すぎます"},
    {RYN_ERR_NO_HOST, "The devices could not be started", "デバイスを起動できませんでした"},
    {RYN_ERR_UNKNOWN_MODEL, "Unknown device model", "不明なデバイスの型式です"},
    {RYN_ERR_NO_INFO, "No such device information", "該当するデバイス情報がありません"},
    {RYN_ERR_WAIT, "The event wait could not be held", "イベント待ちを保持できませんでした"},
};

struct Family {
    LONG first, last;
    const char* english;
    const char* japanese;
};

constexpr Family kFamilies[] = {
    {20000, 20999, "Device error", "デバイスエラー"},
    {21000, 22599, "Analog input error", "アナログ入力エラー"},
    {23000, 23899, "Analog output error", "アナログ出力エラー"},
    {24000, 24099, "Digital input/output error", "デジタル入出力エラー"},
    {25000, 25999, "Counter error", "カウンタエラー"},
    {26000, 26999, "Timer error", "タイマエラー"},
    {27000, 27010, "Event controller error", "イベントコントローラエラー"},
    {28000, 28032, "Counter module error", "カウンタモジュールエラー"},
};

constexpr size_t kTextBytes = 256;   // the caller's text, with its terminator

bool Japanese()
{
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE;
}

// The longest start of `text` that fits `bytes` without splitting a UTF-8 character.
std::string_view Fitted(std::string_view text, size_t bytes)
{
    if (text.size() <= bytes) return text;
    size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

void Put(LPSTR out, std::string_view text)
{
    const std::string_view fitted = Fitted(text, kTextBytes - 1);
    std::memcpy(out, fitted.data(), fitted.size());
    out[fitted.size()] = '\0';
}

// Names the socket the program was told to use, so the user sees which host to start, with the
// reason of the last try when one is known (a refusal, a host not trusted); a name too long for
// the text is shortened, the rest of the sentence kept.
std::string NoHostText(bool japanese)
{
    const char* socket = std::getenv("VANQ_HOST");
    const std::string problem = vanq::HostProblem();
    const std::string why = problem.empty() ? "" : ": " + std::string(Fitted(problem, 110));
    const std::string before = japanese ? "" : "No device host answers at ";
    const std::string after = japanese ? " (VANQ_HOST) で応答するデバイスホストがありません" + why + "。使用できるデバイスはありません"
                                       : " (VANQ_HOST)" + why + "; no device is available";
    const std::string_view name = Fitted(socket != nullptr ? socket : "", kTextBytes - 1 - before.size() - after.size());
    return before + std::string(name) + after;
}

}  // namespace

extern "C" VANQ_API LONG RynGetErrorString(LONG Code, LPSTR Text)
{
    if (Text == nullptr) return RYN_ERR_ARGUMENT;
    const bool japanese = Japanese();
    if (Code == RYN_ERR_HOST_GONE) {
        Put(Text, NoHostText(japanese));
        return 0;
    }
    if (const std::string problem = Code == RYN_ERR_NO_HOST ? vanq::BootProblem() : ""; !problem.empty()) {
        Put(Text, std::string(japanese ? "デバイスを起動できませんでした: " : "The devices could not be started: ") + problem);
        return 0;
    }
    for (const auto& t : kTexts) {
        if (t.code == Code) {
            Put(Text, japanese ? t.japanese : t.english);
            return 0;
        }
    }
    const std::string number = " (" + std::to_string(Code) + ")";
    for (const auto& f : kFamilies) {
        if (Code >= f.first && Code <= f.last) {
            Put(Text, (japanese ? f.japanese : f.english) + number);
            return 0;
        }
    }
    Put(Text, (japanese ? "不明なエラー" : "Unknown error") + number);
    return 0;
}
