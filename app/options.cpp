// The command line of the newer modes: options may stand anywhere after the
// mode's name, so that a long command can be edited in any order.
#include <algorithm>

#include "app/app.h"

namespace sorvane {

ModeArguments parseMode(const ModeForm &form, int argc, char **argv) {
    ModeArguments arguments;
    for (int i = 0; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.compare(0, 2, "--") != 0) {
            arguments.positional.push_back(word);
            continue;
        }
        const auto option = std::find_if(form.options.begin(), form.options.end(),
                                         [&word](const OptionForm &o) { return o.name == word; });
        if (option == form.options.end()) {
            arguments.problem = "Unknown option " + word;
            return arguments;
        }
        if (arguments.options.count(word)) {
            arguments.problem = "Option " + word + " given twice";
            return arguments;
        }
        if (static_cast<std::size_t>(argc - 1 - i) < option->values) {
            arguments.problem = "Option " + word + " needs " + std::to_string(option->values) +
                                (option->values == 1 ? " value" : " values");
            return arguments;
        }
        std::vector<std::string> &values = arguments.options[word];
        for (std::size_t v = 0; v < option->values; ++v) values.push_back(argv[++i]);
    }
    const std::vector<std::size_t> &counts = form.positionalCounts;
    if (std::find(counts.begin(), counts.end(), arguments.positional.size()) == counts.end())
        arguments.problem = "Wrong number of arguments";
    return arguments;
}

void modeUsage(const ModeForm &form, const std::string &problem, std::ostream &err) {
    err << problem << ". Usage: " << form.synopsis << " (see sorvane --help)\n";
}

}  // namespace sorvane
