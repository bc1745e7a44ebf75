import { plugin } from '../lib/native';

export const DATABASE_URL = 'sqlite:sessalink.db';

/** The opened database. The page reads and writes through `execute_sql`; the open is the start-up gate. */
export interface DatabaseHandle {
  url: string;
}

let opening: Promise<DatabaseHandle> | null = null;
let opened: DatabaseHandle | null = null;

/** Opens the database once through the SQL plugin; every later call shares that open. */
export function initializeDatabase(): Promise<DatabaseHandle> {
  opening ??= plugin('sql|load', { db: DATABASE_URL }).then(
    (url) => {
      opened = { url };
      console.log('✓ Local database initialized successfully');
      return opened;
    },
    (error: unknown) => {
      console.error('Failed to initialize database:', error);
      throw error;
    },
  );
  return opening;
}

export function getDatabase(): DatabaseHandle {
  if (!opened) throw new Error('Database not initialized. Call initializeDatabase() first.');
  return opened;
}
