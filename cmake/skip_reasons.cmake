# Run by ctest once the tests are done (CTEST_CUSTOM_POST_TEST). ctest shows no reason for a
# skipped test, so this says why the SPARQL syntax tests were skipped, as the conformance
# runner says why it skips its suites. INDEX: the suite's index file.
if(NOT EXISTS "${INDEX}")
  message("W3cSyntaxIndex.IsPresent and the W3cSyntax tests skipped: the shared W3C syntax suite is missing: no ${INDEX}")
endif()
