import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { PROVIDERS } from '../providers/catalogue';
import { ProviderIcon } from './ProviderIcon';

describe('ProviderIcon', () => {
  it.each([
    ['claude-code', false],
    ['github-copilot', true],
    ['opencode', false],
    ['codex', true],
    ['gemini-code', false],
    ['cursor', true],
  ])('%s: on a white tile %s', (id, tiled) => {
    render(<ProviderIcon providerId={id} size={40} className="probe" />);
    const mark = screen.getByRole('img', { name: `${id} icon` });
    const tile = mark.parentElement!;
    if (tiled) {
      expect([tile.classList.contains('bg-white'), tile.classList.contains('probe'), tile.style.width]).toEqual([true, true, '40px']);
      expect(mark.getAttribute('width')).toBe('28');
    } else {
      expect(mark.classList.contains('probe')).toBe(true);
      expect(mark.getAttribute('width')).toBe('40');
    }
  });

  it('gives every provider its own mark and draws nothing for an unknown id', () => {
    const { container } = render(
      <>
        {PROVIDERS.map(({ id }) => (
          <ProviderIcon key={id} providerId={id} />
        ))}
        <ProviderIcon providerId="toString" />
      </>,
    );
    const drawings = [...container.querySelectorAll('svg')].map((svg) => svg.innerHTML);
    expect(drawings).toHaveLength(6);
    expect(new Set(drawings).size).toBe(6);
  });
});
