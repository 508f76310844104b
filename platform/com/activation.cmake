# Activation: apartments, CoCreateInstance over in-process servers, the
# component category manager, the server support that server libraries
# build their exports on, and the registration tool.
target_sources(comrt PRIVATE
  Apartment.cpp Activation.cpp SharedLibrary.cpp ComponentCategories.cpp ModuleFile.cpp)

# The server support stands on the automation objects.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/AutoClass.cpp)
  target_sources(comrt PRIVATE ClassManager.cpp ComObjectFactory.cpp ComServer.cpp)
endif()
