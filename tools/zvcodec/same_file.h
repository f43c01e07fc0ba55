// An output that would replace its own input is refused before anything is
// read or written: the input stays as it was.
#pragma once

#include <string>

namespace zv::tool {

// Throws Failure when `output` names the file `input` reads: the same
// regular file by device and inode, whatever names or links lead to it; "-"
// stands for standard input or output and is compared as what it is open on.
void refuse_output_over_input(const std::string &input, const std::string &output);

}  // namespace zv::tool
