// The metric processors and provider processors, under their names.

export { BaseMetricProcessor } from './metricProcessor';
export { BaseProviderProcessor, ProcessorRegistry } from './providerProcessors';
export { CanonicalContextProcessor } from './contextProcessor';
export { CanonicalEngagementProcessor } from './engagementProcessor';
export { CanonicalErrorProcessor } from './errorProcessor';
export { CanonicalPerformanceProcessor } from './performanceProcessor';
export { CanonicalQualityProcessor } from './qualityProcessor';
export { CanonicalUsageProcessor } from './usageProcessor';
export { GitDiffMetricProcessor } from './gitDiffProcessor';
