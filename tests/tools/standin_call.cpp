// Calls a plug-in through the stand-in host from the command line, so that a
// test in the real host can compare both hosts bit for bit.
//   standin_call PLUGIN NLHS ROWSxCOLS:v,v,... ...
// prints one line per result, "rows cols v v ...", each value with 17 digits.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "standin.h"

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: standin_call PLUGIN NLHS ARG...\n");
        return 2;
    }
    std::vector<standin::matrix> args;
    for (int k = 3; k < argc; ++k) {
        std::string text = argv[k];
        std::size_t rows = 0, cols = 0;
        std::sscanf(text.c_str(), "%zux%zu", &rows, &cols);
        std::vector<double> values;
        std::istringstream list(text.substr(text.find(':') + 1));
        for (std::string item; std::getline(list, item, ',');)
            if (!item.empty()) values.push_back(std::strtod(item.c_str(), nullptr));
        args.push_back(standin::real(rows, cols, values));
    }
    const auto r = standin::call(standin::load(argv[1]), std::atoi(argv[2]), args);
    std::fputs(r.console.c_str(), stderr);
    if (r.aborted || !r.faults.empty()) {
        std::fprintf(stderr, "%s\n", r.aborted ? r.error.c_str() : r.faults[0].c_str());
        return 1;
    }
    for (const auto& m : r.outputs) {
        std::printf("%zu %zu", m.rows(), m.cols());
        for (double v : m.values) std::printf(" %.17g", v);
        std::printf("\n");
    }
    return 0;
}
