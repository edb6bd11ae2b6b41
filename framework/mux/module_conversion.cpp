// The module's decode and encode sides in its job stages. Only the module
// links this file.
#include "mux/conversion_stages.h"

namespace {

struct ConversionStagesInstaller {
  ConversionStagesInstaller() { InstallConversionStages(ModuleJobStages()); }
} gConversionInstaller;

}  // namespace
