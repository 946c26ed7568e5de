// backup_read: time and memory of reading a backup file as RestoreBackup
// does (engine::readBackup on the opened file), for two files written into
// --work-dir:
//  - "refused": 1 GiB that is no backup (another program's JSON object whose
//    first member is a long string; sparse, so it costs no disk), refused at
//    its start;
//  - "read": a real backup of --size-mb MiB (sessions, messages and images
//    of 1 MiB each, as BackupAll writes them), read whole.
// For each: the wall time, the file's size and the growth of the peak
// resident set during the read (VmHWM reset through /proc/self/clear_refs
// first), one line "REPORT <json>" each.
//
//   backup_read [--size-mb=N] [--work-dir=DIR]

#include "engine/Backup.h"
#include "store/Records.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

using namespace kestrel;

namespace {

long statusKb(char const* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    auto const prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0)
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    }
    return -1;
}

void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void measure(char const* name, std::filesystem::path const& file)
{
    resetPeak();
    long const before = statusKb("VmRSS");
    auto const start = std::chrono::steady_clock::now();
    std::ifstream in(file, std::ios::binary);
    auto const read = engine::readBackup(in);
    auto const ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    long const peak = statusKb("VmHWM");
    nlohmann::json report {
        { "case", name },
        { "fileBytes", std::filesystem::file_size(file) },
        { "ms", ms },
        { "peakGrowthKb", peak - before },
        { "result", read ? "read " + std::to_string(read->messages.size()) + " messages" : read.error().message },
    };
    std::cout << name << ": " << std::filesystem::file_size(file) / (1024 * 1024) << " MiB in " << ms << " ms, peak +"
              << (peak - before) / 1024 << " MiB: " << report["result"].get<std::string>() << "\n";
    std::cout << "REPORT " << report.dump() << std::endl;
}

} // namespace

int main(int argc, char** argv)
{
    uint64_t sizeMb = 256;
    std::filesystem::path work = std::filesystem::temp_directory_path() / "kestrel-backup-read";
    for (int i = 1; i < argc; ++i) {
        std::string const arg = argv[i];
        if (arg.rfind("--size-mb=", 0) == 0)
            sizeMb = std::strtoull(arg.c_str() + 10, nullptr, 10);
        else if (arg.rfind("--work-dir=", 0) == 0)
            work = arg.substr(11);
        else {
            std::cerr << "usage: backup_read [--size-mb=N] [--work-dir=DIR]\n";
            return 2;
        }
    }
    std::filesystem::create_directories(work);

    auto const refused = work / "not-a-backup.json";
    std::ofstream(refused, std::ios::binary | std::ios::trunc) << R"({"notes":")";
    std::filesystem::resize_file(refused, uint64_t { 1 } << 30);

    // A backup as BackupAll writes it: one session, then a prompt, a reply
    // and a 1 MiB image per MiB of the file.
    store::Conversations c;
    c.sessions.push_back(store::Session { 0, "gemini-2.0-flash", "", 1, 1, "bench", "session-1", "" });
    std::string const image(1 << 20, 'A');
    for (uint64_t i = 0; i < sizeMb; ++i) {
        auto const id = std::to_string(i);
        c.messages.push_back(store::MessageRecord { 0, 1, "user", "prompt " + id, false, "", "session-1", "p" + id, false, false, false });
        c.messages.push_back(store::MessageRecord { 0, 1, "model", "reply " + id, false, "", "session-1", "r" + id, false, false, true });
        c.images.push_back(store::InlineData { 0, 1, "i" + id, "r" + id, "session-1", "image/png", image });
    }
    auto const whole = work / "backup.json";
    std::ofstream(whole, std::ios::binary | std::ios::trunc) << engine::backupJson(c).dump() << "\n";
    c = {};

    measure("refused", refused);
    measure("read", whole);
    std::filesystem::remove(refused);
    std::filesystem::remove(whole);
    return 0;
}
