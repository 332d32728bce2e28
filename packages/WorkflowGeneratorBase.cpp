/*
 * Accepts any non-null data and leaves the state list unchanged.
 */
#include "packages/WorkflowGeneratorBase.h"

bool WorkflowGeneratorBase::generateWorkflow(void* data) { return data != nullptr; }
