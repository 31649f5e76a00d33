# Run with cmake -P: runs the README checker (CHECKER) on small READMEs in WORK_DIR, each beside one example
# program, and requires it to pass the good one and to fail each bad one with the line and the fault.
cmake_minimum_required(VERSION 3.16...3.25)

set(program "#include <cstdio>\n\nint main() { std::puts(\"[a; b]\"); return 0; }\n")
set(changed "#include <cstdio>\n\nint main() { std::puts(\"[a; b]\"); return 1; }\n")
set(f "```")
set(block "${f}cpp examples/hello.cpp\n${program}${f}\n")

set(failures)
# Case(NAME PASSES OUTPUT_REGEX README_TEXT)
function(Case name passes pattern text)
  set(dir ${WORK_DIR}/${name})
  file(REMOVE_RECURSE ${dir})
  file(WRITE ${dir}/examples/hello.cpp "${program}")
  file(WRITE ${dir}/README.md "${text}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DREADME=${dir}/README.md -DSOURCE_DIR=${dir} -P ${CHECKER}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(passes AND NOT result EQUAL 0)
    set(fault "fails: ${output}")
  elseif(NOT passes AND result EQUAL 0)
    set(fault "passes: ${output}")
  elseif(NOT output MATCHES "${pattern}")
    set(fault "does not say `${pattern}`: ${output}")
  else()
    return()
  endif()
  set(failures "${failures}\n${name}: the checker ${fault}" PARENT_SCOPE)
endfunction()

# Blocks of other languages, and a ```cpp line inside a longer fence, are not programs; ~~~ and c++ are.
Case(good TRUE "README.md: 2 C\\+\\+ programs"
  "# Title\n\n${f}sh\nmake\n${f}\n\n${f}`markdown\n${f}cpp\nint x;\n${f}\n${f}`\n\n\
${block}\n~~~c++ examples/hello.cpp\n${program}~~~\n")
Case(unmarked FALSE "README.md:3: a C\\+\\+ block that names no program"
  "Text\n\n${f}cpp\n${program}${f}\n")
Case(other_spelling FALSE "README.md:1: a C\\+\\+ block that names no program" "${f}C++\n${program}${f}\n")
Case(missing_file FALSE "README.md:1: the C\\+\\+ block names examples/gone.cpp, which does not exist"
  "${f}cpp examples/gone.cpp\n${program}${f}\n")
Case(outside_examples FALSE "README.md:1: the C\\+\\+ block names `tests/hello.cpp`, not one program of examples"
  "${f}cpp tests/hello.cpp\n${program}${f}\n")
Case(changed_line FALSE "README.md:2: the block differs from examples/hello.cpp at the file's line 3 \\(README line 5"
  "\n${f}cpp examples/hello.cpp\n${changed}${f}\n")
Case(extra_line FALSE "README.md:1: the block differs from examples/hello.cpp at the file's line 4"
  "${f}cpp examples/hello.cpp\n${program}// more\n${f}\n")
Case(missing_line FALSE "README.md:1: the block differs from examples/hello.cpp at the file's line 3"
  "${f}cpp examples/hello.cpp\n#include <cstdio>\n\n${f}\n")
# A second block is checked after a good one, at its own line.
Case(second_block FALSE "README.md:9: a C\\+\\+ block that names no program" "${block}\ntext\n\n${f}cpp\n${f}\n")
Case(unclosed FALSE "README.md:6: the block opened here is never closed"
  "${block}${f}cpp examples/hello.cpp\n${program}")

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
