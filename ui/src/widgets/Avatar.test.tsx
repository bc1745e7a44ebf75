import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { User } from '../stores/auth';
import { Avatar } from './Avatar';

const ann: User = { username: 'ann', serverUrl: 'https://service.test', tenantId: null, tenantName: null, name: 'ann lee', avatarUrl: 'https://pictures.test/ann.png' };

describe('Avatar', () => {
  it('shows the picture, and the first letter instead once the picture fails to load', () => {
    const { container, rerender } = render(<Avatar user={ann} />);
    fireEvent.error(screen.getByRole('img', { name: 'ann lee' }));
    expect(screen.queryByRole('img')).toBeNull();
    expect(container.textContent).toBe('A');

    // A new address gets its own try.
    rerender(<Avatar user={{ ...ann, avatarUrl: 'https://pictures.test/ann-2.png' }} />);
    expect(screen.getByRole('img', { name: 'ann lee' }).getAttribute('src')).toBe('https://pictures.test/ann-2.png');
  });
});
