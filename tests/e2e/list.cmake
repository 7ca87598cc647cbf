# `quenor-cluster list` against quenor-sim: every status word, output formats, namespaces, a
# Tessaly context and the failures an operator meets.
add_test(NAME e2e_list
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/list/list_test.sh
                 $<TARGET_FILE:quenor-cluster> $<TARGET_FILE:quenor-sim>)
set_tests_properties(e2e_list PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 300)
