/*
 * Turns a failure to open the store into the title, message and button labels of a notice in one
 * of six languages. languageFor reduces the locale variables to a Language, which then serves as
 * the index into constant text tables. noticeFor picks the table for the problem found and
 * noticeForError uses the general one; both go through make, which has fill put the path and the
 * cause into the message. recoveryNotice fills its own table, because its message has two more
 * placeholders and its notice a second button. The tables are constant and no call depends on an
 * earlier one; the environment is read in LocaleVariables::fromEnvironment alone.
 */
#include "app/StartupNotice.h"

#include "core/Utf8Path.h"

#include <array>
#include <cstdlib>
#include <initializer_list>
#include <utility>
#include <string_view>

namespace kestrel::app {

namespace {

// Keeps "unset" (nullopt) apart from "set but empty" (an empty string); languageFor skips both
// alike. The value is copied because the memory getenv points to may change when the environment
// does.
std::optional<std::string> variable(char const* name)
{
    char const* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

// "zh_TW.UTF-8@euro" -> language "zh", rest "TW.UTF-8@euro".
Language fromLocaleName(std::string_view name)
{
    // The language code ends at the first separator, whichever of the four it is, so both
    // "ja_JP.UTF-8" and plain "ja" give "ja". The code is compared whole and case-sensitively:
    // "zhx" is not Chinese and ends up as English.
    auto const split = name.find_first_of("_-.@");
    std::string_view const code = name.substr(0, split);
    // A name without a separator has no rest. The check is needed because npos + 1 wraps to 0, and
    // substr(0) would hand back the whole name.
    std::string_view const rest = split == std::string_view::npos ? std::string_view() : name.substr(split + 1);
    if (code == "zh") {
        // A prefix test, since an encoding or a further subtag may follow: "zh_HK.UTF-8" leaves
        // "HK.UTF-8" and "zh-Hant-TW" leaves "Hant-TW", both traditional. "zh_CN", "zh_SG" and
        // bare "zh" match nothing here and become simplified.
        for (auto const* traditional : { "TW", "HK", "MO", "Hant" })
            if (rest.starts_with(traditional))
                return Language::ZhHant;
        return Language::ZhCn;
    }
    if (code == "ja")
        return Language::Jp;
    if (code == "ko")
        return Language::Kr;
    if (code == "vi")
        return Language::Vn;
    return Language::En;
}

// One title and one message per language, indexed by the numeric value of Language: Jp is 3, so it
// reads the fourth entry. A new language needs an entry at the same position in every table below,
// kQuit and kRecover included. An initializer with too few entries still compiles and leaves null
// pointers at the end, which must not reach a std::string.
struct Texts {
    std::array<char const*, 6> title;
    std::array<char const*, 6> message;
};

// Per language, in the order of Language. "{path}" is the file or folder at
// fault, "{detail}" the cause as the system gives it.
constexpr Texts kDanglingLink {
    { "Kestrel cannot find its data folder", "Kestrel 找不到数据文件夹", "Kestrel 找不到資料夾", "Kestrel のデータフォルダが見つかりません",
        "Kestrel 데이터 폴더를 찾을 수 없습니다", "Kestrel không tìm thấy thư mục dữ liệu" },
    { "The data folder {path} is a link to {detail}, which does not exist.\n\nConnect the disk or restore the folder it "
      "points to, or remove the link to start with an empty data folder; then start Kestrel again.",
        "数据文件夹 {path} 是指向 {detail} 的链接，但该位置不存在。\n\n请连接所在的磁盘或恢复它指向的文件夹，或删除该链接以使用空的数据文件夹，然后重新启动 "
        "Kestrel。",
        "資料夾 {path} 是指向 {detail} 的連結，但該位置不存在。\n\n請連接所在的磁碟或還原它指向的資料夾，或刪除該連結以使用空的資料夾，然後重新啟動 Kestrel。",
        "データフォルダ {path} は {detail} へのリンクですが、リンク先が存在しません。\n\nリンク先のディスクを接続するかフォルダを復元してください。空のデータフォルダで始める場合は"
        "リンクを削除してください。その後 Kestrel を再起動してください。",
        "데이터 폴더 {path}은(는) {detail}(으)로 연결된 링크이지만 대상이 존재하지 않습니다.\n\n대상이 있는 디스크를 연결하거나 폴더를 복원하고, 빈 데이터 폴더로 "
        "시작하려면 링크를 삭제한 다음 Kestrel을 다시 시작하세요.",
        "Thư mục dữ liệu {path} là liên kết tới {detail}, nhưng nơi đó không tồn tại.\n\nHãy kết nối ổ đĩa hoặc khôi phục thư "
        "mục mà nó trỏ tới, hoặc xóa liên kết để bắt đầu với thư mục dữ liệu trống; rồi khởi động lại Kestrel." }
};

// No message here contains "{detail}", so fill finds nothing to replace and the detail passed in
// is dropped.
constexpr Texts kNotAFolder {
    { "Kestrel cannot use its data folder", "Kestrel 无法使用数据文件夹", "Kestrel 無法使用資料夾", "Kestrel がデータフォルダを使用できません",
        "Kestrel이 데이터 폴더를 사용할 수 없습니다", "Kestrel không dùng được thư mục dữ liệu" },
    { "{path} is a file, not a folder, so Kestrel cannot keep its data there.\n\nMove or rename that file, then start "
      "Kestrel again.",
        "{path} 是一个文件而不是文件夹，Kestrel 无法在此保存数据。\n\n请移动该文件或为其改名，然后重新启动 Kestrel。",
        "{path} 是一個檔案而不是資料夾，Kestrel 無法在此儲存資料。\n\n請移動該檔案或為其重新命名，然後重新啟動 Kestrel。",
        "{path} はフォルダではなくファイルのため、Kestrel はそこにデータを保存できません。\n\nそのファイルを移動するか名前を変更してから、Kestrel を再起動してください。",
        "{path}은(는) 폴더가 아닌 파일이므로 Kestrel이 데이터를 저장할 수 없습니다.\n\n해당 파일을 옮기거나 이름을 바꾼 다음 Kestrel을 다시 시작하세요.",
        "{path} là một tệp, không phải thư mục, nên Kestrel không thể lưu dữ liệu ở đó.\n\nHãy di chuyển hoặc đổi tên tệp đó, "
        "rồi khởi động lại Kestrel." }
};

// Shares its title with kNotAFolder, which therefore has to be defined first. The detail stands
// after a colon as the reason, so it should read as a short phrase without a final full stop.
constexpr Texts kFolderNotAccessible {
    kNotAFolder.title,
    { "The folder {path} cannot be used: {detail}.\n\nCheck that the folder belongs to you and may be written, and that "
      "its disk is mounted and not read-only; then start Kestrel again.",
        "无法使用文件夹 {path}：{detail}。\n\n请确认该文件夹属于你且可写入，其所在磁盘已挂载且不是只读，然后重新启动 Kestrel。",
        "無法使用資料夾 {path}：{detail}。\n\n請確認該資料夾屬於你且可寫入，其所在磁碟已掛載且不是唯讀，然後重新啟動 Kestrel。",
        "フォルダ {path} を使用できません: {detail}。\n\nフォルダの所有者と書き込み権限、ディスクがマウントされ読み取り専用でないことを確認してから、Kestrel "
        "を再起動してください。",
        "폴더 {path}을(를) 사용할 수 없습니다: {detail}.\n\n폴더의 소유자와 쓰기 권한, 디스크가 마운트되어 있고 읽기 전용이 아닌지 확인한 다음 Kestrel을 다시 "
        "시작하세요.",
        "Không dùng được thư mục {path}: {detail}.\n\nHãy kiểm tra thư mục thuộc về bạn và được phép ghi, ổ đĩa đã được gắn "
        "và không ở chế độ chỉ đọc; rồi khởi động lại Kestrel." }
};

// Only the English message uses "{detail}", as a noun after "is a", so the detail has to be an
// English noun phrase. The other languages describe the kinds of file in fixed words instead of
// mixing English into the sentence.
constexpr Texts kNotAFile {
    { "Kestrel cannot open its database", "Kestrel 无法打开数据库", "Kestrel 無法開啟資料庫", "Kestrel がデータベースを開けません",
        "Kestrel이 데이터베이스를 열 수 없습니다", "Kestrel không mở được cơ sở dữ liệu" },
    { "{path} is a {detail}, not a database file.\n\nMove or rename it; Kestrel then creates a new database in its "
      "place when you start it again.",
        "{path} 不是数据库文件（它是文件夹或特殊文件）。\n\n请移动它或为其改名；重新启动 Kestrel 时会在原处新建数据库。",
        "{path} 不是資料庫檔案（它是資料夾或特殊檔案）。\n\n請移動它或為其重新命名；重新啟動 Kestrel 時會在原處建立新的資料庫。",
        "{path} はデータベースファイルではありません（フォルダまたは特殊なファイルです）。\n\n移動するか名前を変更してください。Kestrel を再起動すると、そこに新しいデータベースが作成されます。",
        "{path}은(는) 데이터베이스 파일이 아닙니다(폴더 또는 특수 파일입니다).\n\n옮기거나 이름을 바꾸세요. Kestrel을 다시 시작하면 그 자리에 새 데이터베이스가 만들어집니다.",
        "{path} không phải tệp cơ sở dữ liệu (nó là thư mục hoặc tệp đặc biệt).\n\nHãy di chuyển hoặc đổi tên nó; khi khởi động lại, Kestrel "
        "sẽ tạo cơ sở dữ liệu mới ở đó." }
};

constexpr Texts kFileNotAccessible {
    kNotAFile.title,
    { "{path} cannot be read and written: {detail}.\n\nCheck that the file belongs to you and may be written, then start "
      "Kestrel again.",
        "无法读写 {path}：{detail}。\n\n请确认该文件属于你且可写入，然后重新启动 Kestrel。",
        "無法讀寫 {path}：{detail}。\n\n請確認該檔案屬於你且可寫入，然後重新啟動 Kestrel。",
        "{path} を読み書きできません: {detail}。\n\nファイルの所有者と書き込み権限を確認してから、Kestrel を再起動してください。",
        "{path}을(를) 읽고 쓸 수 없습니다: {detail}.\n\n파일의 소유자와 쓰기 권한을 확인한 다음 Kestrel을 다시 시작하세요.",
        "Không đọc ghi được {path}: {detail}.\n\nHãy kiểm tra tệp thuộc về bạn và được phép ghi, rồi khởi động lại Kestrel." }
};

constexpr Texts kLocked {
    { "Kestrel's database is in use", "Kestrel 的数据库正被占用", "Kestrel 的資料庫正被佔用", "Kestrel のデータベースは使用中です",
        "Kestrel 데이터베이스가 사용 중입니다", "Cơ sở dữ liệu của Kestrel đang bị chiếm dụng" },
    { "{path} is locked by another program ({detail}).\n\nClose that program, then start Kestrel again.",
        "{path} 已被另一个程序锁定（{detail}）。\n\n请关闭该程序，然后重新启动 Kestrel。",
        "{path} 已被另一個程式鎖定（{detail}）。\n\n請關閉該程式，然後重新啟動 Kestrel。",
        "{path} は別のプログラムによってロックされています（{detail}）。\n\nそのプログラムを終了してから、Kestrel を再起動してください。",
        "{path}이(가) 다른 프로그램에 의해 잠겨 있습니다({detail}).\n\n그 프로그램을 종료한 다음 Kestrel을 다시 시작하세요.",
        "{path} đang bị một chương trình khác khóa ({detail}).\n\nHãy đóng chương trình đó, rồi khởi động lại Kestrel." }
};

// The message promises that nothing has been written into the file, so it may be shown only while
// that holds, before anything opens the database for writing.
constexpr Texts kDamaged {
    { "Kestrel's database is damaged", "Kestrel 的数据库已损坏", "Kestrel 的資料庫已損壞", "Kestrel のデータベースが破損しています",
        "Kestrel 데이터베이스가 손상되었습니다", "Cơ sở dữ liệu của Kestrel bị hỏng" },
    { "{path} is damaged: {detail}.\n\nKestrel has not written into it. Keep a copy of the file, then move it away and "
      "start Kestrel again to begin with a new database.",
        "{path} 已损坏：{detail}。\n\nKestrel 没有写入该文件。请保留一份副本，然后将其移走并重新启动 Kestrel，以新建数据库。",
        "{path} 已損壞：{detail}。\n\nKestrel 沒有寫入該檔案。請保留一份副本，然後將其移走並重新啟動 Kestrel，以建立新的資料庫。",
        "{path} は破損しています: {detail}。\n\nKestrel はこのファイルに書き込んでいません。コピーを保管してからファイルを移動し、Kestrel "
        "を再起動すると新しいデータベースで始まります。",
        "{path}이(가) 손상되었습니다: {detail}.\n\nKestrel은 이 파일에 쓰지 않았습니다. 사본을 보관한 뒤 파일을 옮기고 Kestrel을 다시 시작하면 새 "
        "데이터베이스로 시작합니다.",
        "{path} bị hỏng: {detail}.\n\nKestrel chưa ghi vào tệp này. Hãy giữ một bản sao, rồi chuyển tệp đi nơi khác và khởi "
        "động lại Kestrel để bắt đầu với cơ sở dữ liệu mới." }
};

// The general text, for a problem without a table of its own and for noticeForError. It speaks of
// the database "in" the path, which fits a folder.
constexpr Texts kOther {
    kNotAFile.title,
    { "Opening the database in {path} failed: {detail}.\n\nStart Kestrel again; if this keeps happening, check the disk "
      "and the folder.",
        "打开 {path} 中的数据库失败：{detail}。\n\n请重新启动 Kestrel；如果问题持续出现，请检查磁盘和该文件夹。",
        "開啟 {path} 中的資料庫失敗：{detail}。\n\n請重新啟動 Kestrel；如果問題持續出現，請檢查磁碟和該資料夾。",
        "{path} のデータベースを開けませんでした: {detail}。\n\nKestrel を再起動してください。繰り返し起きる場合は、ディスクとフォルダを確認してください。",
        "{path}의 데이터베이스를 열지 못했습니다: {detail}.\n\nKestrel을 다시 시작하세요. 계속 발생하면 디스크와 폴더를 확인하세요.",
        "Mở cơ sở dữ liệu trong {path} thất bại: {detail}.\n\nHãy khởi động lại Kestrel; nếu lỗi vẫn lặp lại, hãy kiểm tra ổ "
        "đĩa và thư mục." }
};

constexpr std::array<char const*, 6> kQuit { "Quit", "退出", "結束", "終了", "종료", "Thoát" };

// Takes "{copy}" and "{count}" besides the usual two placeholders. The last paragraph explains
// each button by its label, so those words must stay the same as kRecover and kQuit in every
// language, or the user reads about a button that is not there.
constexpr Texts kRecoveryOffer {
    kDamaged.title,
    { "{path} is damaged: {detail}.\n\nKestrel has not written into it or deleted it; a copy is kept as {copy}. "
      "{count} conversations could be recovered from it into a new database.\n\nRecover: start with the recovered "
      "conversations in place of the damaged file (what could not be read is lost; the copy stays). Quit: change "
      "nothing.",
        "{path} 已损坏：{detail}。\n\nKestrel 没有写入或删除该文件；副本保存在 {copy}。已从中恢复 {count} "
        "个会话到新的数据库。\n\n恢复：用恢复的会话代替损坏的文件启动（无法读取的内容将丢失；副本保留）。退出：不做任何更改。",
        "{path} 已損壞：{detail}。\n\nKestrel 沒有寫入或刪除該檔案；副本保存在 {copy}。已從中復原 {count} "
        "個對話到新的資料庫。\n\n復原：以復原的對話取代損壞的檔案啟動（無法讀取的內容將遺失；副本保留）。結束：不做任何變更。",
        "{path} は破損しています: {detail}。\n\nKestrel はこのファイルに書き込んだり削除したりしていません。コピーを {copy} "
        "に保存しました。そこから {count} 件のセッションを新しいデータベースに復元できました。\n\n復元: "
        "破損したファイルの代わりに復元したセッションで起動します（読み取れなかった部分は失われます。コピーは残ります）。終了: 何も変更しません。",
        "{path}이(가) 손상되었습니다: {detail}.\n\nKestrel은 이 파일에 쓰거나 삭제하지 않았으며, 사본을 {copy}에 보관했습니다. "
        "그중 {count}개의 세션을 새 데이터베이스로 복구했습니다.\n\n복구: 손상된 파일 대신 복구된 세션으로 시작합니다(읽을 수 없던 "
        "부분은 사라지며 사본은 남습니다). 종료: 아무것도 바꾸지 않습니다.",
        "{path} bị hỏng: {detail}.\n\nKestrel chưa ghi vào hay xóa tệp này; một bản sao được giữ tại {copy}. Đã khôi phục "
        "được {count} phiên từ đó vào một cơ sở dữ liệu mới.\n\nKhôi phục: khởi động với các phiên đã khôi phục thay cho tệp "
        "bị hỏng (phần không đọc được sẽ mất; bản sao vẫn còn). Thoát: không thay đổi gì." }
};

constexpr std::array<char const*, 6> kRecover { "Recover", "恢复", "復原", "復元", "복구", "Khôi phục" };

using Values = std::initializer_list<std::pair<std::string_view, std::string>>;

// Works on its own copy of the template. A key the template lacks is simply skipped, and a
// placeholder with no entry in the values would stay visible in the message.
std::string fill(std::string text, Values values)
{
    for (auto const& [key, value] : values) {
        // The search resumes behind the inserted value, not at its start. Otherwise a folder
        // actually named "{path}" would be found and replaced by itself without end.
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
            text.replace(at, key.size(), value);
    }
    return text;
}

// Builds a notice with a single button: accept is not given, so it keeps its empty default. The
// language must be one of the enumerators, since the index is not checked against the six entries.
StartupNotice make(Texts const& texts, Language language, std::string const& path, std::string const& detail)
{
    auto const index = static_cast<size_t>(language);
    return { texts.title[index], fill(texts.message[index], { { "{path}", path }, { "{detail}", detail } }),
        kQuit[index] };
}

} // namespace

LocaleVariables LocaleVariables::fromEnvironment()
{
    return { variable("LANGUAGE"), variable("LC_ALL"), variable("LC_MESSAGES"), variable("LANG") };
}

Language languageFor(LocaleVariables const& locale)
{
    // As gettext does: LANGUAGE counts only when the locale is not "C".
    std::optional<std::string> chosen;
    // The first non-empty value wins, so an empty LC_ALL does not hide the others: LC_ALL="" with
    // LANG="ko_KR.UTF-8" gives Korean. The list holds addresses to avoid copying the optionals.
    for (auto const* value : { &locale.lcAll, &locale.lcMessages, &locale.lang }) {
        if (*value && !(*value)->empty()) {
            chosen = **value;
            break;
        }
    }
    // This has to come before LANGUAGE is looked at: with LANG=C.UTF-8 and LANGUAGE=ja the answer
    // is English. The same goes when none of the three variables has a value.
    if (!chosen || *chosen == "C" || *chosen == "POSIX" || chosen->starts_with("C."))
        return Language::En;
    // LANGUAGE overrides the locale chosen above, and only its first entry is tried: "ja:en" gives
    // Japanese, while "fr:ja" gives English. Without a colon, find returns npos and substr keeps
    // the whole value.
    if (locale.language && !locale.language->empty())
        return fromLocaleName(locale.language->substr(0, locale.language->find(':')));
    return fromLocaleName(*chosen);
}

StartupNotice noticeFor(store::StoreCheck const& check, Language language)
{
    auto const path = utf8Of(check.path);
    switch (check.problem) {
    case store::StoreProblem::FolderDanglingLink:
        return make(kDanglingLink, language, path, check.detail);
    case store::StoreProblem::FolderNotAFolder:
        return make(kNotAFolder, language, path, check.detail);
    case store::StoreProblem::FolderNotAccessible:
        return make(kFolderNotAccessible, language, path, check.detail);
    case store::StoreProblem::DatabaseNotAFile:
        return make(kNotAFile, language, path, check.detail);
    case store::StoreProblem::DatabaseNotAccessible:
        return make(kFileNotAccessible, language, path, check.detail);
    case store::StoreProblem::DatabaseLocked:
        return make(kLocked, language, path, check.detail);
    case store::StoreProblem::DatabaseDamaged:
        return make(kDamaged, language, path, check.detail);
    }
    // Reached by any problem value that has no case above, so the user still gets the path and the
    // cause.
    return make(kOther, language, path, check.detail);
}

// Does not go through make, which knows neither the extra placeholders nor the accept label.
// Setting accept is what marks the notice as offering a choice.
StartupNotice recoveryNotice(
    store::StoreCheck const& check, std::string const& copy, int64_t sessions, Language language)
{
    auto const index = static_cast<size_t>(language);
    return { kRecoveryOffer.title[index],
        fill(kRecoveryOffer.message[index],
            { { "{path}", utf8Of(check.path) }, { "{detail}", check.detail }, { "{copy}", copy },
                { "{count}", std::to_string(sessions) } }),
        kQuit[index], kRecover[index] };
}

StartupNotice noticeForError(std::string const& place, std::string const& cause, Language language)
{
    // An empty place would leave a gap in the sentence, so "~" stands in for it: "Opening the
    // database in ~ failed: ...".
    return make(kOther, language, place.empty() ? std::string("~") : place, cause);
}

} // namespace kestrel::app
