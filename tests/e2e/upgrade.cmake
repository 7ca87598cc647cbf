# `quenor-cluster upgrade` and `available-upgrades get` against quenor-sim with its controllers:
# upgrades of both cluster kinds to the end, the refusals, a wait that times out, --force.
add_test(NAME e2e_upgrade
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/upgrade/upgrade_test.sh
                 $<TARGET_FILE:quenor-cluster> $<TARGET_FILE:quenor-sim>)
set_tests_properties(e2e_upgrade PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 300)
