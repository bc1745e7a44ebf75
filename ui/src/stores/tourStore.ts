import { create } from 'zustand';
import { persist } from 'zustand/middleware';

export const ONBOARDING_STORAGE_KEY = 'sessalink-onboarding-storage';

interface OnboardingState {
  hasCompletedTour: boolean;
  isTourRunning: boolean;
  currentStepIndex: number;
  startTour: () => void;
  stopTour: () => void;
  completeTour: () => void;
  resetTour: () => void;
  setStepIndex: (index: number) => void;
}

export const useOnboardingStore = create<OnboardingState>()(
  persist(
    (set) => ({
      hasCompletedTour: false,
      isTourRunning: false,
      currentStepIndex: 0,
      startTour: () => set({ isTourRunning: true }),
      stopTour: () => set({ isTourRunning: false }),
      completeTour: () => set({ hasCompletedTour: true, isTourRunning: false, currentStepIndex: 0 }),
      resetTour: () => set({ hasCompletedTour: false, currentStepIndex: 0, isTourRunning: true }),
      setStepIndex: (index) => set({ currentStepIndex: index }),
    }),
    { name: ONBOARDING_STORAGE_KEY, version: 0 },
  ),
);
