# `quenor-cluster machinehealthcheck` against quenor-sim: set, get and delete for the control
# plane and a node pool of a class-based cluster (the simulator regenerates its checks) and for
# a cluster without topology (standalone checks), and the refusals.
add_test(NAME e2e_machinehealthcheck
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/machinehealthcheck/machinehealthcheck_test.sh
                 $<TARGET_FILE:quenor-cluster> $<TARGET_FILE:quenor-sim>)
set_tests_properties(e2e_machinehealthcheck PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 300)
