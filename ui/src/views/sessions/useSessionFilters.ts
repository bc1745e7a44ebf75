import { useEffect, useState } from 'react';
import { useSearchParams } from 'react-router';
import type { DateFilter } from '../../data/sessionList';

export const PAGE_SIZE = 50;
const STORAGE = { date: 'sessions.dateFilter', provider: 'sessions.providerFilter', active: 'sessions.activeFilter' } as const;

function storedDateFilter(): DateFilter {
  try {
    const stored = window.localStorage.getItem(STORAGE.date);
    return stored ? (JSON.parse(stored) as DateFilter) : { option: 'all' };
  } catch {
    return { option: 'all' };
  }
}

/**
 * The Sessions page's filters: date, provider and "active only" kept in local storage, provider and
 * project in the address; and how many cards are shown, one page again after every filter change.
 */
export function useSessionFilters() {
  const [searchParams, setSearchParams] = useSearchParams();
  const [dateFilter, setDateFilter] = useState<DateFilter>(storedDateFilter);
  const providerParam = searchParams.get('provider');
  const [providerFilter, setProviderFilter] = useState(() => providerParam ?? window.localStorage.getItem(STORAGE.provider) ?? 'all');
  const projectFilter = searchParams.get('project') ?? 'all';
  const [activeOnly, setActiveOnly] = useState(() => window.localStorage.getItem(STORAGE.active) === 'true');
  const [visibleCount, setVisibleCount] = useState(PAGE_SIZE);

  // A sidebar entry opens the page with another provider while it is shown.
  const [seenProviderParam, setSeenProviderParam] = useState(providerParam);
  if (providerParam !== seenProviderParam) {
    setSeenProviderParam(providerParam);
    if (providerParam) setProviderFilter(providerParam);
  }
  const filters = [providerFilter, projectFilter, dateFilter, activeOnly] as const;
  const [countedFilters, setCountedFilters] = useState(filters);
  if (filters.some((filter, index) => !Object.is(filter, countedFilters[index]))) {
    setCountedFilters(filters);
    setVisibleCount(PAGE_SIZE);
  }

  useEffect(() => window.localStorage.setItem(STORAGE.provider, providerFilter), [providerFilter]);
  useEffect(() => window.localStorage.setItem(STORAGE.date, JSON.stringify(dateFilter)), [dateFilter]);
  useEffect(() => window.localStorage.setItem(STORAGE.active, String(activeOnly)), [activeOnly]);

  const setAddress = (name: string, value: string) =>
    setSearchParams(
      (params) => {
        if (value === 'all') params.delete(name);
        else params.set(name, value);
        return params;
      },
      { replace: true },
    );

  return {
    dateFilter,
    setDateFilter,
    providerFilter,
    chooseProvider: (provider: string) => {
      setProviderFilter(provider);
      setAddress('provider', provider);
    },
    projectFilter,
    chooseProject: (project: string) => setAddress('project', project),
    activeOnly,
    setActiveOnly,
    visibleCount,
    setVisibleCount,
  };
}

export type SessionFilters = ReturnType<typeof useSessionFilters>;
