# `quenor-cluster create` and `delete` against quenor-sim with its controllers: refused input,
# a confirmed creation through every wait, a failing package, a denied apply, a control plane
# that never initializes, Ctrl-C, and deletions the simulator carries out.
add_test(NAME e2e_create
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/create/create_test.sh
                 $<TARGET_FILE:quenor-cluster> $<TARGET_FILE:quenor-sim>)
set_tests_properties(e2e_create PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 300)
