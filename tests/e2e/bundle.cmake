# Node discovery and the temporary account against a running quenor-sim with its management
# server (sessions, single sign-on, roles, permissions, guest-operation checks, faults).
quenor_sim_e2e_test(bundle_sim_test ${CMAKE_CURRENT_LIST_DIR}/bundle/bundle_sim_test.cc
                    e2e_bundle_sim DEPS quenor_bundle)
# `quenor-cluster support-bundler create` end to end: refusals, a guest-operations run with its
# temporary account, and (as root) SSH runs over the simulated nodes with the archive checked.
add_test(NAME e2e_bundle_create
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/bundle/create_test.sh
                 $<TARGET_FILE:quenor-cluster> $<TARGET_FILE:quenor-sim>)
set_tests_properties(e2e_bundle_create PROPERTIES LABELS e2e TIMEOUT 400)
