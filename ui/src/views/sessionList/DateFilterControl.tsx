import { useState } from 'react';
import type { DateFilter, DateFilterOption } from '../../data/sessionList';

const OPTIONS: [DateFilterOption, string][] = [
  ['all', 'All Time'],
  ['last24hrs', 'Last 24 hrs'],
  ['today', 'Today'],
  ['yesterday', 'Yesterday'],
  ['this-week', 'This Week'],
  ['last-week', 'Last Week'],
  ['range', 'Range'],
];

/** Today as year-month-day in local time. */
export function localToday(now = new Date()): string {
  const pad = (value: number) => String(value).padStart(2, '0');
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

const input = 'rounded border border-base-300 bg-base-100 px-2 py-1 text-sm';

export function DateFilterControl({ value, onChange }: { value: DateFilter; onChange: (filter: DateFilter) => void }) {
  const [from, setFrom] = useState(value.range?.from ?? '');
  const [to, setTo] = useState(value.range?.to ?? '');
  const showRange = value.option === 'range';

  // A range chosen elsewhere fills the two fields.
  const [shownValue, setShownValue] = useState(value);
  if (value !== shownValue) {
    setShownValue(value);
    if (value.option === 'range' && value.range) {
      setFrom(value.range.from ?? '');
      setTo(value.range.to ?? '');
    }
  }

  const choose = (option: DateFilterOption) => {
    if (option !== 'range') return onChange({ option });
    const range = { from: from || localToday(), to: to || localToday() };
    setFrom(range.from);
    setTo(range.to);
    onChange({ option, range });
  };

  // A cleared field is an open bound, kept out of the filter rather than stored as "".
  const changeRange = (range: { from: string; to: string }) => {
    setFrom(range.from);
    setTo(range.to);
    onChange({ option: 'range', range: { ...(range.from && { from: range.from }), ...(range.to && { to: range.to }) } });
  };

  return (
    <span className="flex items-center gap-2">
      <select aria-label="Date filter" className={input} value={value.option} onChange={(event) => choose(event.target.value as DateFilterOption)}>
        {OPTIONS.map(([option, label]) => (
          <option key={option} value={option}>
            {label}
          </option>
        ))}
      </select>
      {showRange && (
        <>
          <input type="date" aria-label="From" placeholder="From" className={input} value={from} onChange={(event) => changeRange({ from: event.target.value, to })} />
          <span className="text-sm">to</span>
          <input type="date" aria-label="To" placeholder="To" className={input} value={to} onChange={(event) => changeRange({ from, to: event.target.value })} />
        </>
      )}
    </span>
  );
}
