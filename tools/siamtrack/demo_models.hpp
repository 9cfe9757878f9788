// Where `siamtrack track` finds its default model pair when given no model options: the trained
// pair first, then the hand-designed demonstration pair.
#ifndef SIAMTRACK_TOOLS_DEMO_MODELS_HPP
#define SIAMTRACK_TOOLS_DEMO_MODELS_HPP

#include <string>
#include <vector>

namespace siamtrack_cli {

/// File names of the hand-designed demonstration pair.
constexpr const char* demoTemplateName = "demo_template.mnn";
constexpr const char* demoSearchName = "demo_search.mnn";

/// True when the two files are the hand-designed demonstration pair (by their file names).
bool isHandDesignedDemoPair(const std::string& templatePath, const std::string& searchPath);

/// The places a program in `programFolder` uses, decided by where the program sits, not by
/// which folders happen to exist:
///  - the program of the build tree (`programFolder` is the same folder as `buildProgramFolder`)
///    uses `buildModelsFolder`, the models that build made;
///  - any other (installed, or a copied prefix) uses `<programFolder>/../share/siamtrack/models`
///    followed by `subfolder` (e.g. "/siamrpn-resnet18-l2"; empty for the folder itself);
///  - when the program's folder is unknown (""), `installedModelsFolder`, the models folder of
///    the configured install prefix.
std::vector<std::string> demoModelFolders(const std::string& programFolder,
                                          const std::string& buildProgramFolder,
                                          const std::string& buildModelsFolder,
                                          const std::string& installedModelsFolder,
                                          const std::string& subfolder = "");

/// The folders of the hand-designed pair (demo_template.mnn, demo_search.mnn) this program uses
/// (demoModelFolders for the running executable).
std::vector<std::string> demoModelFolders();

/// The folders of the trained pair (template.mnn, search.mnn) this program uses: the
/// repository's models/<name> from the build tree, share/siamtrack/models/<name> otherwise.
std::vector<std::string> trainedModelFolders();

/// Folder of the running executable, or "" when the system does not tell.
std::string executableFolder();

}  // namespace siamtrack_cli

#endif
