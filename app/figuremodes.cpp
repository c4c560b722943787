// The modes that draw figures with cairo, --figure, --combine, --line and --report,
// built as the module main loads for them: the other command-line modes
// start without loading cairo, fontconfig or the X libraries cairo links.
#include "app/app.h"

namespace sorvane {

int runFigureModes(int argc, char **argv, std::ostream &out, std::ostream &err) {
    const std::string mode = argv[0];
    const ModeForm form = mode == "--figure"    ? figureForm()
                          : mode == "--combine" ? combineForm()
                          : mode == "--line"    ? lineForm()
                                                : reportForm();
    ModeArguments arguments;
    if (!readMode(form, argc - 1, argv + 1, err, arguments)) return 1;
    if (mode == "--figure") return runFigure(arguments, out);
    if (mode == "--combine") return runCombine(arguments, out, err);
    if (mode == "--line") return runLineMode(arguments, out, err);
    return runReportMode(arguments, out, err);
}

// The one symbol the module exports.
extern "C" __attribute__((visibility("default"))) int sorvaneFigureModes(int argc, char **argv,
                                                                         std::ostream &out,
                                                                         std::ostream &err) {
    return runFigureModes(argc, argv, out, err);
}

}  // namespace sorvane
