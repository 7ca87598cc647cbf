// The facade's longer operations, one file each (create.cc, delete.cc), over the facade's parts.
#pragma once

#include <istream>
#include <ostream>

#include "common/error.h"
#include "facade/options.h"
#include "facade/pelmoctl.h"

namespace facade {

common::Status CreateClusterFlow(PELMOClient& facade, const Parts& parts,
                                 const CreateClusterOptions& options);
common::Status DeleteClusterFlow(PELMOClient& facade, const Parts& parts,
                                 const DeleteClustersOptions& options);

// The two questions of a deletion: with the volume annotation, the warning (always) and "Do
// you want to continue with cluster deletion?" before the usual one; none with `skip_prompt`.
common::Status handleDeletionPrompt(const std::string& name, const std::string& ns,
                                    bool skip_prompt, bool annotation_present, std::istream& in);

// The streams of the parts, or standard input and output.
std::istream& InputOf(const Parts& parts);
std::ostream& OutputOf(const Parts& parts);

}  // namespace facade
