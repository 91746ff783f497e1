#pragma once
// The data model's serialisable classes and their class ids, registered when the class registry
// is first used (so a static library never drops a registration).
class ClassRegistry;

void RegisterModelClasses(ClassRegistry& registry);
