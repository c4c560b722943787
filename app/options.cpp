// The command line of the newer modes: options may stand anywhere after the
// mode's name, so that a long command can be edited in any order.
#include <algorithm>
#include <stdexcept>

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
    const std::size_t given = arguments.positional.size();
    if (std::find(counts.begin(), counts.end(), given) == counts.end() &&
        !(form.atLeast > 0 && given >= form.atLeast))
        arguments.problem = "Wrong number of arguments";
    return arguments;
}

std::vector<OptionForm> geometryOptionForms() {
    return {{"--spread", 2}, {"--positions", 1}, {"--source", 1}};
}

GeometryOptions geometryOptions(const ModeArguments &arguments) {
    GeometryOptions geometry;
    const auto &given = arguments.options;
    if (const auto spread = given.find("--spread"); spread != given.end()) {
        Vec3 x1, dx;
        // A point of one coordinate is one finite number.
        const std::vector<std::string> &values = spread->second;
        if (values[0].find(',') != std::string::npos || values[1].find(',') != std::string::npos ||
            !parsePoint(values[0], x1) || !parsePoint(values[1], dx))
            throw std::runtime_error("--spread needs two finite numbers: X1 DX");
        geometry.spread = true;
        geometry.firstOffset = x1.x;
        geometry.spacing = dx.x;
    }
    if (const auto positions = given.find("--positions"); positions != given.end())
        geometry.positionsFile = positions->second[0];
    if (const auto source = given.find("--source"); source != given.end()) {
        if (!parsePoint(source->second[0], geometry.sourcePosition))
            throw std::runtime_error("--source needs X[,Y[,Z]] as finite numbers");
        geometry.source = true;
    }
    return geometry;
}

bool readMode(const ModeForm &form, int argc, char **argv, std::ostream &err, ModeArguments &arguments) {
    arguments = parseMode(form, argc, argv);
    if (arguments.problem.empty()) return true;
    modeUsage(form, arguments.problem, err);
    return false;
}

void modeUsage(const ModeForm &form, const std::string &problem, std::ostream &err) {
    err << problem << ". Usage: " << form.synopsis << " (see sorvane --help)\n";
}

}  // namespace sorvane
