# Call cancellation: the per-thread slot through which one thread cancels
# the engine work of the call another thread serves.
target_sources(comrt PRIVATE CallCancel.cpp)

quarv_test(com_cancel_test SOURCES tests/CallCancelTest.cpp LIBS comrt LABELS concurrency)
