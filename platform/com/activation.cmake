# Activation: apartments, CoCreateInstance over in-process servers, the
# component category manager, the server support that server libraries
# build their exports on, and the registration tool.
target_sources(comrt PRIVATE
  Apartment.cpp Activation.cpp SharedLibrary.cpp ComponentCategories.cpp ModuleFile.cpp
  ClassManager.cpp ComObjectFactory.cpp ComServer.cpp)
