// Replays the seeds of the entry harnesses as a test, without libFuzzer:
//   replay_seeds PLUGIN_DIR CORPUS_DIR [FORM...]
// runs every file of CORPUS_DIR/FORM through that form's checks
// (fuzz/entry_fuzz.h), the MEX file loaded from PLUGIN_DIR; every form when
// none is named. A broken rule aborts with the decoded call.
#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/entry_fuzz.h"

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: replay_seeds PLUGIN_DIR CORPUS_DIR [FORM...]\n");
        return 2;
    }
    fuzz::hold_calls_small();
    std::vector<const fuzz::form*> chosen;
    for (int k = 3; k < argc; ++k) chosen.push_back(&fuzz::form_named(argv[k]));
    if (chosen.empty())
        for (const fuzz::form& f : fuzz::forms()) chosen.push_back(&f);
    int seeds = 0;
    for (const fuzz::form* f : chosen) {
        const standin::plugin p = standin::load(std::string(argv[1]) + "/" + f->mex + ".so");
        const std::string folder = std::string(argv[2]) + "/" + f->name;
        DIR* d = opendir(folder.c_str());
        if (d == nullptr) {
            std::fprintf(stderr, "no seeds in %s\n", folder.c_str());
            return 1;
        }
        std::vector<std::string> files;
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') files.push_back(folder + "/" + e->d_name);
        closedir(d);
        if (files.empty()) {
            std::fprintf(stderr, "no seeds in %s\n", folder.c_str());
            return 1;
        }
        for (const std::string& file : files) {
            std::ifstream in(file, std::ios::binary);
            const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            fuzz::run_one(*f, p.entry, bytes.data(), bytes.size());
            ++seeds;
            if (std::getenv("NEWSPAPER_FUZZ_VERBOSE") != nullptr) {
                // How the seed's call ends: its error, or the results it returned.
                const fuzz::decoded_call c = fuzz::decode_call(*f, bytes.data(), bytes.size());
                const standin::call_result r = standin::call(p, c.nlhs, c.args, {c.fail_allocation, c.interrupt_at_poll});
                std::printf("  %s: %s\n", file.c_str(),
                            r.aborted ? (r.error_id + " " + r.error).c_str()
                            : r.interrupted ? "interrupted"
                                            : ("returned " + std::to_string(r.outputs.size()) + " results" +
                                               (r.warnings.empty() ? "" : ", warning " + r.warnings[0].message))
                                                  .c_str());
            }
        }
        std::printf("%s: %zu seeds\n", f->name, files.size());
    }
    std::printf("%d seeds replayed, every rule kept\n", seeds);
    return 0;
}
