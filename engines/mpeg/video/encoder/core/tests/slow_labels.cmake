# Runs in CTest after the discovered tests are defined.
set_tests_properties([=[MveOracleHd.HighDefinition]=] PROPERTIES LABELS "oracle;slow")
