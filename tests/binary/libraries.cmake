# The verification handler's case table (tests/verify/handler_cases.h) and what
# it is made with, shared with the handler tests: verify-image's reason words are
# checked on the same cases.
target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/verify/handler_cases.cpp
                                 ${PROJECT_SOURCE_DIR}/tests/verify/handler_support.cpp
                                 ${PROJECT_SOURCE_DIR}/tests/verify/support.cpp)
